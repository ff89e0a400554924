/*
 * Turns the command line of a single-photo run into a BatchOptions, or into the text of the first
 * problem found. parse_batch_arguments gives its option names and a callback to walk_arguments,
 * which splits the arguments and calls back once per option; the callback stores each value
 * through set_option. Rules that involve several options, such as exactly one seed form, are
 * checked only after the walk, when all values are known. The walk and the parsers of single
 * values know nothing of BatchOptions, so other command lines can use them too. Problems in the
 * arguments are returned as text or false, and no file is opened here.
 */
#include "tools/batch/batch_options.h"

#include <climits>
#include <map>
#include <set>

namespace strokecut::batch {

namespace {

// A lone "-" has size 1 and so counts as a path, while "-x" counts as an option.
bool starts_with_dashes(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

constexpr int kMaxThreads = 1024;

// Stores the value of an option that takes one; returns an error text or "".
std::string set_option(BatchOptions& options, const std::string& name, const std::string& value) {
    // Maps each path option to the member it fills, so one assignment at the end serves them all.
    // An option that takes a value needs either a branch below or an entry here: at() throws
    // std::out_of_range for any other name.
    const std::map<std::string, std::string*> paths = {
        {"--strokes", &options.strokes_path}, {"--scribbles", &options.scribbles_path},
        {"--fg-mask", &options.fg_mask_path}, {"--bg-mask", &options.bg_mask_path},
        {"--out-dir", &options.out_dir},      {"--ground-truth", &options.ground_truth_path},
        {"--report", &options.report_path}};
    std::string error;
    // A true result means the name was one of the shared options, not that its value was good.
    // Returning error covers both cases, since it is still empty when the value was accepted.
    if (set_segmentation_option(
            name, value, {options.methods, options.fg_colour, options.bg_colour, options.threads},
            error)) {
        return error;
    }
    if (name == "--child-of") {
        // The limit is INT_MAX because the result is stored in an int; 0 and anything with a sign
        // are refused by parse_count.
        if (!parse_count(value, INT_MAX, options.parent_pid)) {
            return "--child-of needs a process id, not '" + value + "'";
        }
        return "";
    }
    if (name == "--box") {
        // Parsed into a local first, so options.box stays unset when the text is malformed.
        SeedBox box;
        if (!parse_seed_box(value, box)) {
            return "--box needs X,Y,W,H (integers, W and H at least 1), not '" + value + "'";
        }
        options.box = box;
        return "";
    }
    // An empty path has to be refused here, because the later checks read an empty string as
    // "option not given".
    if (value.empty()) return name + " needs a non-empty value";
    *paths.at(name) = value;
    return "";
}

// Counts the seed forms, with the two mask options together as one form. --fg-mask alone therefore
// counts 1 and gets the message that the masks go together, while --strokes with --bg-mask counts
// 2 and is told to give one form. With only a box, seed_source is left as it was.
std::string check_seeds(BatchOptions& options) {
    const bool strokes = !options.strokes_path.empty();
    const bool scribbles = !options.scribbles_path.empty();
    const bool fg_mask = !options.fg_mask_path.empty();
    const bool bg_mask = !options.bg_mask_path.empty();
    const int forms = int{strokes} + int{scribbles} + int{fg_mask || bg_mask};
    if (forms == 0 && options.box) return "";
    if (forms == 0) return "no seeds: give --strokes, --scribbles, or --fg-mask with --bg-mask";
    if (forms > 1) return "give exactly one seed form: --strokes, --scribbles or the two masks";
    if (fg_mask != bg_mask) return "--fg-mask and --bg-mask go together";
    // Exactly one form is left at this point, so neither strokes nor scribbles means that both
    // masks were given.
    options.seed_source = strokes     ? SeedSource::strokes
                          : scribbles ? SeedSource::scribbles
                                      : SeedSource::masks;
    return "";
}

}  // namespace

// Reads three decimal numbers from 0 to 255 separated by commas, with no spaces or signs, and
// changes colour only when all three are valid. In "255,0,0" the parts end at 3, 5 and 7, the last
// being the end of the text.
bool parse_colour(const std::string& text, cv::Vec3b& colour) {
    int values[3];
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? text.find(',', pos) : text.size();
        // Refuses a missing comma ("1,2"), an empty part ("1,,2") and a part of more than three
        // characters, which also keeps stoi below from overflowing.
        if (end == std::string::npos || end == pos || end - pos > 3) return false;
        const std::string part = text.substr(pos, end - pos);
        // This also catches a fourth number: in "1,2,3,4" the last part is "3,4", short enough for
        // the length test but not all digits.
        if (part.find_first_not_of("0123456789") != std::string::npos) return false;
        values[i] = std::stoi(part);
        if (values[i] > 255) return false;
        pos = end + 1;
    }
    colour = cv::Vec3b(values[0], values[1], values[2]);
    return true;
}

// The match is exact, including case, and methods is left unchanged for an unknown word. A new
// word belongs in method_name and in the usage text as well.
bool parse_method(const std::string& text, MethodChoice& methods) {
    if (text == "both") {
        methods = MethodChoice::both;
    } else if (text == "single") {
        methods = MethodChoice::single;
    } else if (text == "coarse") {
        methods = MethodChoice::coarse;
    } else if (text == "refined") {
        methods = MethodChoice::refined;
    } else if (text == "all") {
        methods = MethodChoice::all;
    } else {
        return false;
    }
    return true;
}

// Goes through the arguments once, from left to right, and stops at the first error or help
// request. Options and paths may be mixed. Since set runs as each option is met, the values of
// options before an error have already been stored when the walk fails, so a caller must look at
// error before using them.
ArgumentWalk walk_arguments(const std::vector<std::string>& args,
                            const std::set<std::string>& flags,
                            const std::set<std::string>& with_value,
                            const std::string& unknown_note, const OptionSetter& set) {
    ArgumentWalk walk;
    // Serves only to refuse repeats, in either spelling: "--threads=4 --threads 8" fails at the
    // second. walk.seen, by contrast, lists the accepted names in the order given.
    std::set<std::string> seen;
    bool options_ended = false;
    auto fail = [&walk](std::string error) {
        walk.error = std::move(error);
        return walk;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || !starts_with_dashes(arg)) {
            walk.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {  // everything after it is a path, even when it starts with '-'
            options_ended = true;
            continue;
        }
        // Only the first '=' splits, so "--strokes=a=b.txt" has the value "a=b.txt". Without any
        // '=', find returns npos and substr yields the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        // Catches arguments such as "---" or "--=x", whose name has nothing but dashes; the plain
        // "--" was handled above.
        if (name.find_first_not_of('-') == std::string::npos) {
            return fail("malformed option '" + arg + "'");
        }
        const bool is_help = name == "--help" || name == "-h" || name == "--version";
        const bool is_flag = is_help || flags.contains(name);
        if (!is_flag && !with_value.contains(name)) {
            return fail("unknown option '" + name + "'" + unknown_note);
        }
        if (is_flag && equals != std::string::npos) return fail(name + " takes no value");
        // Returns at once, so whatever follows --help is not examined, while an error before it
        // has already ended the walk.
        if (is_help) {
            (name == "--version" ? walk.version : walk.help) = true;
            return walk;
        }
        // A second value would silently win over the first; refusing it is the safe reading.
        if (!seen.insert(name).second) return fail(name + " given twice");
        std::string value;
        if (is_flag) {
            // no value
        } else if (equals != std::string::npos) {
            // The value may be empty here, as in "--box="; refusing that is left to set.
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as it stands, even when it begins with '-', and the
            // increment keeps the loop from reading it again as an option or a path.
            value = args[++i];
        } else {
            return fail(name + " needs a value");
        }
        if (std::string error = set(name, value); !error.empty()) return fail(std::move(error));
        walk.seen.push_back(name);
    }
    return walk;
}

// Returns whether the name is one of the options handled here; a bad value still returns true and
// is reported through error alone. error is not cleared on success, so callers must pass it in
// empty. choices comes by value, so a result reaches the caller only through members that are
// references.
bool set_segmentation_option(const std::string& name, const std::string& value,
                             SegmentationChoices choices, std::string& error) {
    if (name == "--method") {
        if (!parse_method(value, choices.methods)) {
            error = "--method must be both, single, coarse, refined or all, not '" + value + "'";
        }
        return true;
    }
    if (name == "--threads") {
        if (!parse_count(value, kMaxThreads, choices.threads)) {
            error = "--threads needs a whole number from 1 to " + std::to_string(kMaxThreads) +
                    ", not '" + value + "'";
        }
        return true;
    }
    if (name == "--fg-colour" || name == "--bg-colour") {
        cv::Vec3b& colour = name == "--fg-colour" ? choices.fg_colour : choices.bg_colour;
        if (!parse_colour(value, colour)) {
            error = name + " must be B,G,R with values 0 to 255, not '" + value + "'";
        }
        return true;
    }
    return false;
}

// Gives back the words parse_method accepts, so a name can be parsed again to the same choice. The
// empty string after the switch is for a value that no case lists.
std::string method_name(MethodChoice methods) {
    switch (methods) {
        case MethodChoice::both:
            return "both";
        case MethodChoice::single:
            return "single";
        case MethodChoice::coarse:
            return "coarse";
        case MethodChoice::refined:
            return "refined";
        case MethodChoice::all:
            return "all";
    }
    return "";
}

// Writes the channels in stored order, the form parse_colour reads. to_string promotes each byte
// to int, so the text holds numbers, not characters.
std::string colour_text(cv::Vec3b colour) {
    return std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," +
           std::to_string(colour[2]);
}

// Accepts digits only, for a number from 1 to max, and leaves value unchanged otherwise. Ten
// characters are enough for INT_MAX (2147483647), and the largest text let through, 9999999999,
// still fits a long long, so stoll cannot throw and the range test sees the true number. Leading
// zeros count towards the ten.
bool parse_count(const std::string& text, int max, int& value) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long long number = std::stoll(text);
    if (number < 1 || number > max) return false;
    value = static_cast<int>(number);
    return true;
}

// Looks only at option names, cutting off any "=value", so "--folder=photos" and "--folder photos"
// both match. The scan ends at "--", after which "--folder" would be a path.
bool is_many_photo_command(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        const std::string name = arg.substr(0, arg.find('='));
        if (name == "--manifest" || name == "--folder" || name == "--merge-summaries") return true;
    }
    return false;
}

// The checks after the walk run in a fixed order and the first failure is the one reported: number
// of images, --quiet with --words, --out-dir, seeds, colours. An option that takes a value must be
// listed in with_value and also handled by set_option.
ParsedArguments parse_batch_arguments(const std::vector<std::string>& args) {
    const std::set<std::string> flags = {"--quiet", "--words"};
    const std::set<std::string> with_value = {
        "--strokes", "--scribbles",    "--fg-mask", "--bg-mask",   "--out-dir",
        "--method",  "--ground-truth", "--report",  "--fg-colour", "--bg-colour",
        "--threads", "--child-of",     "--box"};
    ParsedArguments parsed;
    BatchOptions& options = parsed.options;
    const ArgumentWalk walk = walk_arguments(
        args, flags, with_value, "", [&options](const std::string& name, const std::string& value) {
            // The walk passes flags an empty value, so they must be dealt with before set_option,
            // which has no entry for them. The lambda returns std::string() and not a literal,
            // because both of its return statements must have the same type.
            if (name == "--quiet" || name == "--words") {
                (name == "--quiet" ? options.quiet : options.words) = true;
                return std::string();
            }
            return set_option(options, name, value);
        });
    options.help = walk.help;
    options.version = walk.version;
    // A help or version request skips the checks below, so --help works without an image or
    // --out-dir; error is empty in that case.
    if (!walk.error.empty() || walk.help || walk.version) {
        parsed.error = walk.error;
        return parsed;
    }
    const std::vector<std::string>& positional = walk.positional;
    if (positional.size() != 1) {
        // positional[1] exists whenever the list is neither empty nor of size 1: "a.png b.png" is
        // reported with 'b.png' as the unexpected one.
        parsed.error = positional.empty() ? "no IMAGE given"
                                          : "one IMAGE only; unexpected '" + positional[1] + "'";
        return parsed;
    }
    options.image_path = positional[0];
    if (options.quiet && options.words) {
        parsed.error = "--quiet and --words cannot be given together";
        return parsed;
    }
    if (options.out_dir.empty()) {
        parsed.error = "--out-dir DIR is required";
        return parsed;
    }
    parsed.error = check_seeds(options);
    // Applies to every seed form, not only to scribbles, and compares defaults too: --fg-colour
    // 0,0,255 alone is refused because it equals the default background colour.
    if (parsed.ok() && options.fg_colour == options.bg_colour) {
        // One colour for both classes would make every stroke pixel ambiguous.
        const cv::Vec3b& c = options.fg_colour;
        parsed.error = "--fg-colour and --bg-colour must differ (both are " + std::to_string(c[0]) +
                       "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
    }
    return parsed;
}

// The text is written by hand, so option names, defaults and the words for --method have to be
// kept in step with the parsing code above. The options under "Many photos" that
// is_many_photo_command looks for are unknown to parse_batch_arguments, so such command lines must
// be told apart before it is called.
std::string batch_usage() {
    return "usage: strokecut-batch IMAGE SEEDS --out-dir DIR [options]\n"
           "\n"
           "Segments IMAGE like one press of r in strokecut (coarse-to-fine, then single-scale)\n"
           "and writes the results to DIR.\n"
           "\n"
           "SEEDS, exactly one of (or none with --box):\n"
           "  --strokes FILE          a strokes file (lines 'fg x,y x,y ...' or 'bg ...', and\n"
           "                          at most one 'box X,Y,W,H')\n"
           "  --scribbles FILE        an image of IMAGE's size: pure blue (B,G,R 255,0,0) marks\n"
           "                          foreground, pure red (0,0,255) background\n"
           "  --fg-mask FILE --bg-mask FILE\n"
           "                          8-bit single-channel masks; 128 or more is a seed\n"
           "and, alone or with one of them:\n"
           "  --box X,Y,W,H           the object lies in this rectangle: every pixel outside it\n"
           "                          is background (the seeds above still apply); with the box\n"
           "                          or seeds of one class only, use --method refined\n"
           "\n"
           "Options:\n"
           "  --out-dir DIR           where the results go (created when missing)\n"
           "  --method M              both (default: coarse-to-fine, then single-scale), single,\n"
           "                          coarse, refined (single-scale refined by refitting the\n"
           "                          colour models to its cut and cutting again) or all\n"
           "  --ground-truth FILE     mask with 0 background, 255 foreground, other values\n"
           "                          unknown; adds IoU and error rate to the summary\n"
           "  --report FILE.json      write stage times, fits, cuts and scores as JSON\n"
           "  --quiet                 no progress, only the summary lines\n"
           "  --words                 the progress words even on a terminal (where a progress\n"
           "                          bar shows instead; elsewhere the words always come)\n"
           "  --fg-colour B,G,R       foreground scribble colour (default 255,0,0: blue)\n"
           "  --bg-colour B,G,R       background scribble colour (default 0,0,255: red)\n"
           "  --threads T             threads of the segmentation (default: one per core the\n"
           "                          process may use); the results do not depend on it\n"
           "  --help, --version\n"
           "  --                      ends the options; IMAGE may then start with '-'\n"
           "\n"
           "Each option may be given once; values follow as the next argument or after '='.\n"
           "\n"
           "Outputs in DIR: src.png, result.png, result_blur.png (the window views),\n"
           "result_mask.png, result_blur_mask.png (0/255), cutout.png, cutout_blur.png (BGRA);\n"
           "for the refined method result_refined.png, result_refined_mask.png and\n"
           "cutout_refined.png.\n"
           "Exit status: 0 success, 2 usage or input error, 1 out of memory.\n"
           "\n"
           "Many photos:\n"
           "  strokecut-batch --manifest FILE | --folder DIR [--seeds DIR] --out-dir DIR\n"
           "                  [--gt DIR] [--jobs N] [--threads T] [--shard K/N] [--force]\n"
           "                  [--method M] [--fg-colour B,G,R] [--bg-colour B,G,R] [--quiet]\n"
           "  strokecut-batch --merge-summaries DIR\n"
           "\n"
           "  --manifest FILE         CSV with the columns image, strokes or scribbles, and\n"
           "                          optionally out (paths relative to FILE's folder)\n"
           "  --folder DIR            every photo of DIR, with NAME.txt (strokes) or NAME.png\n"
           "                          (scribbles) beside it, or in --seeds DIR\n"
           "  --out-dir DIR           each photo's outputs go to DIR/NAME (or DIR/out), with\n"
           "                          report.json; summary.csv and summary.json in DIR\n"
           "  --gt DIR                ground truth DIR/NAME.png; adds each method's IoU\n"
           "  --jobs N                photos at once (default 1); with --threads T each, kept\n"
           "                          within the CPUs the process may use\n"
           "  --shard K/N             every N-th photo from the K-th (K from 0); writes\n"
           "                          summary.K-of-N.csv and .json\n"
           "  --force                 run photos again that an earlier run completed\n"
           "  --quiet                 no progress line per photo\n"
           "  --merge-summaries DIR   joins DIR's summary parts into summary.csv and .json\n"
           "\n"
           "A photo whose folder holds the outputs of its present inputs and options is skipped,\n"
           "so a stopped run resumes where it was. Exit status: 0 every photo done, 1 some\n"
           "photo failed (named on standard error and in the summary), 2 bad options.\n";
}

}  // namespace strokecut::batch
