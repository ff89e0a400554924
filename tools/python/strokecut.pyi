"""Cut an object out of a colour photograph with graph cuts, from foreground and background seeds."""

from typing import Any, Callable, Dict, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str
METHODS: Tuple[str, str, str]

class InputError(ValueError): ...
class Stopped(RuntimeError): ...

Seeds = npt.NDArray[Union[np.bool_, np.uint8]]
Mask = npt.NDArray[np.uint8]

@overload
def segment(
    image: npt.NDArray[np.uint8],
    fg: Optional[Seeds] = None,
    bg: Optional[Seeds] = None,
    *,
    box: Optional[Tuple[int, int, int, int]] = None,
    method: str = "refined",
    rgb: bool = False,
    threads: int = 0,
    on_progress: Optional[Callable[[Dict[str, Any]], None]] = None,
) -> Union[Mask, Dict[str, Mask]]:
    """The mask of one method (H x W uint8, 255 foreground), or a dict of masks for "all"."""

@overload
def segment(
    image: npt.NDArray[np.uint8],
    fg: Optional[Seeds] = None,
    bg: Optional[Seeds] = None,
    *,
    box: Optional[Tuple[int, int, int, int]] = None,
    method: Sequence[str],
    rgb: bool = False,
    threads: int = 0,
    on_progress: Optional[Callable[[Dict[str, Any]], None]] = None,
) -> Dict[str, Mask]:
    """A dict from method name to mask."""

def load_photo(path: str) -> npt.NDArray[np.uint8]:
    """Reads a photo with the tools' checks: H x W x 3 uint8, blue, green, red."""

def load_strokes(path: str, shape: Tuple[int, int]) -> Tuple[Mask, Mask]:
    """Paints a strokes file into (fg, bg) seed masks of shape (H, W), 255 a seed; a box line
    in it makes the box's outside background first."""
