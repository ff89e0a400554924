// The Python module `strokecut`: the public face for numpy arrays.
//
// segment() takes the photo (H x W x 3 uint8, OpenCV's channel order unless rgb=True) and two
// seed masks (H x W bool or uint8, non-zero a seed) in any layout numpy gives, or a box around
// the object (x, y, w, h) with or without seeds; a photo that is
// not one C-ordered block, or an RGB one, is copied once into the library's layout. The GIL is
// released while the methods run; progress events reach on_progress on the calling thread, and
// a KeyboardInterrupt (SIGINT on the main thread) stops the run at its next event. InputError
// becomes ValueError, memory failures MemoryError.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <strokecut/strokecut.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using strokecut::SegmentationMethod;

// Writes the shape as Python prints a tuple, for the error messages: (480, 640, 3), or (5,) with
// the trailing comma for a single axis.
std::string shape_text(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(array.shape(i));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

std::string dtype_text(const py::array& array) {
    return py::str(array.dtype()).cast<std::string>();
}

// Accepts only real numpy arrays, so a list is refused with its type's name rather than converted.
// The result is a new reference to the caller's array, not a copy, and still has whatever strides
// the caller's array has.
py::array as_array(const py::object& object, const char* name) {
    if (!py::isinstance<py::array>(object)) {
        throw py::value_error(std::string(name) + " must be a numpy array, not " +
                              py::str(py::type::of(object).attr("__name__")).cast<std::string>());
    }
    return py::reinterpret_borrow<py::array>(object);
}

// The photo as CV_8UC3 blue, green, red: a view of the array when it is one C-ordered block in
// that order, else one copy.
cv::Mat photo_of(const py::object& object, bool rgb, py::object& keep_alive) {
    const py::array array = as_array(object, "image");
    // Shape and dtype are checked before any element is read, because the code below reads raw
    // bytes through the strides. A float image is therefore refused, not scaled.
    if (array.ndim() != 3 || array.shape(2) != 3 ||
        !array.dtype().is(py::dtype::of<std::uint8_t>())) {
        throw py::value_error("image must be an H x W x 3 uint8 array (it is " + shape_text(array) +
                              " " + dtype_text(array) + ")");
    }
    const int rows = static_cast<int>(array.shape(0));
    const int cols = static_cast<int>(array.shape(1));
    if (rows == 0 || cols == 0) throw py::value_error("image is empty " + shape_text(array));
    const auto* data = static_cast<const std::uint8_t*>(array.data());
    const py::ssize_t row_step = array.strides(0), col_step = array.strides(1),
                      channel_step = array.strides(2);
    // The view needs all three strides to be tight: for a 640-pixel-wide photo these are 1, 3 and
    // 1920. A crop of a wider image keeps the wider row stride, and every second column gives a
    // column stride of 6, so both take the copy below.
    if (!rgb && channel_step == 1 && col_step == 3 && row_step == 3 * cols) {
        // The returned Mat only borrows the array's memory, so the caller must hold keep_alive for
        // as long as it uses the photo. On the copying path keep_alive stays unset, since the Mat
        // then owns its pixels.
        keep_alive = array;
        return cv::Mat(rows, cols, CV_8UC3, const_cast<std::uint8_t*>(data));
    }
    cv::Mat photo(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* out = photo.ptr<std::uint8_t>(y);
        // Strides are signed byte distances from element (0, 0), so an array flipped with [::-1]
        // has a negative row_step and this steps backwards through memory. The offsets must stay
        // in py::ssize_t, not an unsigned type.
        const std::uint8_t* row = data + y * row_step;
        for (int x = 0; x < cols; ++x) {
            const std::uint8_t* pixel = row + x * col_step;
            // Output channel c comes from input channel 2 - c for RGB, so blue (c = 0) is read
            // from index 2. Multiplying by channel_step also handles arrays whose channels are not
            // adjacent bytes.
            for (int c = 0; c < 3; ++c) out[3 * x + c] = pixel[(rgb ? 2 - c : c) * channel_step];
        }
    }
    return photo;
}

// A seed mask as CV_8UC1 0 or 255, read in any layout.
cv::Mat seeds_of(const py::object& object, const char* name, cv::Size photo_size) {
    const py::array array = as_array(object, name);
    // Both types hold one byte per element, which is what allows the single uint8 read loop below
    // to serve bool masks too.
    const bool byte_type =
        array.dtype().is(py::dtype::of<std::uint8_t>()) || array.dtype().is(py::dtype::of<bool>());
    if (array.ndim() != 2 || !byte_type) {
        throw py::value_error(std::string(name) + " must be an H x W bool or uint8 array (it is " +
                              shape_text(array) + " " + dtype_text(array) + ")");
    }
    // The loops below run over the photo's size, not the mask's, so a smaller mask would be read
    // past its end without this check.
    if (array.shape(0) != photo_size.height || array.shape(1) != photo_size.width) {
        throw py::value_error(std::string(name) + " is " + shape_text(array) +
                              " but the image is (" + std::to_string(photo_size.height) + ", " +
                              std::to_string(photo_size.width) + ")");
    }
    const auto* data = static_cast<const std::uint8_t*>(array.data());
    cv::Mat seeds(photo_size, CV_8UC1);
    for (int y = 0; y < seeds.rows; ++y) {
        std::uint8_t* out = seeds.ptr<std::uint8_t>(y);
        const std::uint8_t* row = data + y * array.strides(0);
        // Any non-zero value becomes 255, so masks holding True, 1 or 255 give the same seeds.
        for (int x = 0; x < seeds.cols; ++x) out[x] = row[x * array.strides(1)] != 0 ? 255 : 0;
    }
    return seeds;
}

// A numpy array over a mask the library made, without copying it.
py::array mask_array(const cv::Mat& mask) {
    // Copying a cv::Mat header shares its reference-counted pixels. The capsule owns this header
    // and deletes it when numpy drops the array, so the pixels outlive the MethodResult or Seeds
    // they came from.
    auto* kept = new cv::Mat(mask);
    py::capsule owner(kept, [](void* pointer) { delete static_cast<cv::Mat*>(pointer); });
    // The row stride is taken from the Mat's step rather than its width, so rows with padding are
    // still addressed correctly.
    return py::array_t<std::uint8_t>({kept->rows, kept->cols},
                                     {static_cast<py::ssize_t>(kept->step[0]), py::ssize_t{1}},
                                     kept->data, owner);
}

// Turns the method argument into library methods, keeping the order given. `one` tells segment()
// what to return: true for a single name, which gives a bare mask, and false for "all" or a list,
// even a list of one, which gives a dict.
std::vector<SegmentationMethod> methods_of(const py::object& method, bool& one) {
    std::vector<std::string> names;
    one = py::isinstance<py::str>(method) && method.cast<std::string>() != "all";
    if (py::isinstance<py::str>(method)) {
        const std::string name = method.cast<std::string>();
        if (name == "all") {
            // The same names appear in the module's METHODS and in the error text below, so a
            // change to the set has to be made in all three places.
            names = {"single-scale", "coarse-to-fine", "refined"};
        } else {
            names = {name};
        }
    } else {
        for (const py::handle item : method) names.push_back(py::str(item).cast<std::string>());
    }
    std::vector<SegmentationMethod> methods;
    for (const std::string& name : names) {
        const std::optional<SegmentationMethod> found = strokecut::method_from_name(name);
        if (!found) {
            throw py::value_error("unknown method '" + name +
                                  "' (single-scale, coarse-to-fine, refined or all)");
        }
        methods.push_back(*found);
    }
    // Reached with an empty list or tuple. Together with the lookup above it ensures that
    // segment() has at least one method to run.
    if (methods.empty()) throw py::value_error("no method given");
    return methods;
}

// Only the values that belong to the event's name are added; other events carry just "event" and
// any words. It creates Python objects, so the caller must hold the GIL.
py::dict event_dict(const strokecut::ProgressEvent& event) {
    py::dict dict;
    dict["event"] = event.name;
    if (!event.words.empty()) dict["words"] = event.words;
    if (event.name == "fit_finished") {
        dict["iterations"] = event.iterations;
        dict["change"] = event.change;
    } else if (event.name == "level_started") {
        dict["level"] = event.level;
        dict["width"] = event.width;
    } else if (event.name == "round_finished") {
        dict["round"] = event.round;
        dict["changed_fraction"] = event.changed_fraction;
    } else if (event.name == "method_timed") {
        dict["method"] = event.method;
        dict["seconds"] = event.seconds;
    } else if (event.name == "result_ready") {
        dict["method"] = event.method;
    }
    return dict;
}

// The box (x, y, w, h): four integers, w and h at least 1.
strokecut::Box box_of(const py::object& object) {
    const char* form = "box must be (x, y, w, h): four integers, w and h at least 1";
    if (!py::isinstance<py::sequence>(object) || py::isinstance<py::str>(object)) {
        throw py::value_error(form);
    }
    const auto items = py::reinterpret_borrow<py::sequence>(object);
    if (items.size() != 4) throw py::value_error(form);
    int values[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const py::object item = items[i];
        // Testing for __index__ lets numpy integers through while refusing floats, so 3.0 is an
        // error instead of being cut to 3.
        if (!py::isinstance<py::int_>(item) && !py::hasattr(item, "__index__")) {
            throw py::value_error(form);
        }
        try {
            values[i] = item.cast<int>();
        } catch (const py::cast_error&) {
            // An integer too large for a C++ int, such as 2**40, passes the test above but fails
            // the cast, and gets the same message as any other malformed box.
            throw py::value_error(form);
        }
    }
    // Only the size is checked here; x and y may be negative or lie outside the photo as far as
    // this function is concerned.
    if (values[2] < 1 || values[3] < 1) throw py::value_error(form);
    return {values[0], values[1], values[2], values[3]};
}

// Checks and converts every argument while the GIL is held, then runs the library without it. The
// two callbacks take the GIL back for their own duration, and an error raised in them travels out
// through `raised`.
py::object segment(const py::object& image, const py::object& fg, const py::object& bg,
                   const py::object& box, const py::object& method, bool rgb, int threads,
                   const py::object& on_progress) {
    bool one = true;
    const std::vector<SegmentationMethod> methods = methods_of(method, one);
    if (threads < 0) throw py::value_error("threads must be 0 (every core) or more");
    if (box.is_none() && (fg.is_none() || bg.is_none())) {
        throw py::value_error("fg and bg seeds are both needed");
    }
    py::object keep_alive;
    const cv::Mat photo = photo_of(image, rgb, keep_alive);
    // With a box, a class without seeds may be left out.
    const auto seeds_or_none = [&photo](const py::object& given, const char* name) {
        // An absent class becomes an all-zero mask of the photo's size, so the library receives
        // two masks of equal size in every case.
        return given.is_none() ? cv::Mat(photo.size(), CV_8UC1, cv::Scalar(0))
                               : seeds_of(given, name, photo.size());
    };
    const strokecut::Seeds seeds{seeds_or_none(fg, "fg"), seeds_or_none(bg, "bg")};

    strokecut::SegmentOptions options;
    options.methods = methods;
    options.threads = threads;
    if (!box.is_none()) options.box = box_of(box);
    // Python errors raised in a callback (a KeyboardInterrupt from the signal check, or one that
    // on_progress raises) end the run and are raised again once it has unwound.
    std::optional<py::error_already_set> raised;
    options.stop = [&raised] {
        py::gil_scoped_acquire gil;
        // A non-zero result means that a signal handler has set a Python error. The default
        // error_already_set constructor takes that error over from the interpreter, and a true
        // return then asks the library to stop.
        if (PyErr_CheckSignals() != 0) raised.emplace();
        return raised.has_value();
    };
    if (!on_progress.is_none()) {
        options.on_progress = [&on_progress, &raised](const strokecut::ProgressEvent& event) {
            py::gil_scoped_acquire gil;
            try {
                on_progress(event_dict(event));
            } catch (py::error_already_set& error) {
                raised.emplace(std::move(error));
                // The Python error is stored and Stopped is thrown in its place, so the library
                // unwinds on its own exception type; the handler below raises the stored error.
                throw strokecut::Stopped();
            }
        };
    }
    std::vector<strokecut::MethodResult> results;
    try {
        // Its destructor takes the GIL back at the end of the try block, also during unwinding, so
        // the catch below may handle Python errors. Nothing in this scope may touch a Python
        // object outside the callbacks.
        py::gil_scoped_release released;
        results = strokecut::Segmenter().segment(photo, seeds, options);
    } catch (const strokecut::Stopped&) {
        // The caller sees the original exception, for example KeyboardInterrupt. With none stored,
        // Stopped goes on and reaches Python as the module's Stopped class.
        if (raised) throw std::move(*raised);
        throw;
    }
    if (one) return mask_array(results.front().mask);
    py::dict masks;
    for (const strokecut::MethodResult& result : results) {
        masks[py::str(strokecut::method_name(result.method))] = mask_array(result.mask);
    }
    return masks;
}

// Shares the pixels under a capsule as mask_array() does, but with a third axis: the strides are
// the Mat's row step, 3 bytes per pixel and 1 per channel.
py::array photo_array(const cv::Mat& photo) {
    auto* kept = new cv::Mat(photo);
    py::capsule owner(kept, [](void* pointer) { delete static_cast<cv::Mat*>(pointer); });
    return py::array_t<std::uint8_t>(
        {kept->rows, kept->cols, 3},
        {static_cast<py::ssize_t>(kept->step[0]), py::ssize_t{3}, py::ssize_t{1}}, kept->data,
        owner);
}

}  // namespace

PYBIND11_MODULE(strokecut, module) {
    module.doc() =
        "Cut an object out of a colour photograph with graph cuts, from foreground and "
        "background seeds.\n\n"
        "segment(image, fg, bg, method='refined') gives the mask (H x W uint8, 255 foreground, "
        "0 background) that strokecut-batch gives for the same photo and seeds.";
    module.attr("__version__") = strokecut::version();
    module.attr("METHODS") = py::make_tuple("single-scale", "coarse-to-fine", "refined");

    // Registered as a subclass of ValueError, so callers can catch either class, and the library's
    // errors fall under the same except clause as the value_error checks above.
    py::register_exception<strokecut::InputError>(module, "InputError", PyExc_ValueError);
    py::register_exception<strokecut::Stopped>(module, "Stopped", PyExc_RuntimeError);

    module.def("segment", &segment, py::arg("image"), py::arg("fg") = py::none(),
               py::arg("bg") = py::none(), py::kw_only(), py::arg("box") = py::none(),
               py::arg("method") = "refined", py::arg("rgb") = false, py::arg("threads") = 0,
               py::arg("on_progress") = py::none(),
               R"doc(Segments a photo from foreground and background seeds.

image: H x W x 3 uint8, blue, green, red (as cv2.imread gives); rgb=True for red, green, blue.
fg, bg: H x W bool or uint8 arrays; a non-zero pixel is a seed of that class.
box: (x, y, w, h), a rectangle around the object: every pixel outside it is background, the
seeds (either may then be left out) keeping their class over it, as strokecut-batch --box.
A box without foreground seeds gives seeds of one class, which method="refined" accepts.
method: "single-scale", "coarse-to-fine", "refined", "all", or a list of names.
threads: threads of the data-parallel passes; 0 uses every usable core.
on_progress: called with a dict per progress event ("event", and "words", the line the tools
print, with the event's values), on the calling thread.

Returns the mask (H x W uint8, 255 foreground, 0 background) of one method, or a dict from
method name to mask for "all" or a list. Each call draws from a fresh random sequence, so the
masks equal strokecut-batch's for the same seeds. The GIL is released while it runs.
Raises ValueError for arrays of the wrong shape, dtype or size and for seeds that cannot give
a cut (none, or one class only unless a box is given and the refined method runs alone),
MemoryError when memory runs out, and KeyboardInterrupt when
interrupted.)doc");

    module.def(
        "load_photo",
        [](const std::string& path) {
            // Declared outside the inner block so that the photo survives it: the file is read
            // without the GIL, and the array is built only once the GIL is held again.
            cv::Mat photo;
            {
                py::gil_scoped_release released;
                photo = strokecut::load_photo(path);
            }
            return photo_array(photo);
        },
        py::arg("path"),
        "Reads a photo file with the tools' checks: H x W x 3 uint8, blue, green, red. "
        "Raises ValueError naming the file and the problem.");

    module.def(
        "load_strokes",
        [](const std::string& path, std::pair<int, int> shape) {
            // The shape arrives as numpy's (H, W) but cv::Size takes width first, so (480, 640)
            // becomes cv::Size(640, 480).
            const strokecut::Seeds seeds =
                strokecut::seeds_from_strokes_file(path, cv::Size(shape.second, shape.first));
            return py::make_tuple(mask_array(seeds.foreground), mask_array(seeds.background));
        },
        py::arg("path"), py::arg("shape"),
        "Paints a strokes file (as the GUI or the editor saves it; a box line makes its outside "
        "background) into seed masks of shape (H, W): a tuple (fg, bg) of H x W uint8 arrays, "
        "255 a seed. Raises ValueError naming the file and the line at fault.");
}
