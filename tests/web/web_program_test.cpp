// strokecut-web as a program: its command line, the address it prints, the photo it preloads,
// and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "tools/web/web_options.h"

namespace strokecut::web {
namespace {

using test_support::ChildProcess;
using test_support::TempDir;

// Tests the web program from two sides: its argument parser called directly, and the built binary
// run as a child process. The parser tests compare whole error messages, with an empty message
// meaning success. The program tests ask for port 0 where they need no fixed port, read the chosen
// one from the printed address, then talk to the server over HTTP and end it with a signal.
// Failures at start are recognised by exit status 2 and a message on standard error.
struct OptionsCase {
    std::vector<std::string> args;
    std::string error;  // "" when the line is fine
};

TEST(WebOptions, CommandLines) {
    // The ranges are probed just past their ends, 65536 for the port and 0 for the upload size,
    // while port 0 itself is valid. "--port" at the end of the line has no value, but "--host="
    // has an empty one, so the two get different messages.
    const std::vector<OptionsCase> cases = {
        {{}, ""},
        {{"photo.jpg", "--port=0", "--host", "0.0.0.0", "--session-minutes", "5"}, ""},
        {{"--", "-photo.jpg"}, ""},
        {{"--port", "65536"}, "option --port: '65536' is not a port from 0 to 65535"},
        {{"--port"}, "option --port needs a value"},
        {{"--port", "1", "--port", "2"}, "option --port given more than once"},
        {{"--max-upload-mb", "0"}, "option --max-upload-mb: '0' is not a size from 1 to 4096"},
        {{"--host="}, "option --host: '' is not an address"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--help=yes"}, "option --help takes no value"},
        {{"a.jpg", "b.jpg"}, "more than one IMAGE given ('a.jpg' and 'b.jpg')"},
    };
    for (const OptionsCase& c : cases) {
        const ParsedWebOptions parsed = parse_web_arguments(c.args);
        EXPECT_EQ(parsed.error, c.error) << ::testing::PrintToString(c.args);
    }
    const WebOptions defaults = parse_web_arguments({}).options;
    EXPECT_EQ(defaults.host, "127.0.0.1") << "only this machine, unless asked";
    EXPECT_EQ(defaults.port, 8080);
    // After "--" every argument is an IMAGE, even one that looks like an option.
    const ParsedWebOptions after_dashes =
        parse_web_arguments({"--", "-photo.jpg", "--session-minutes"});
    // The options are filled in even when the line is refused: the first IMAGE is kept and the
    // second causes the error.
    const WebOptions set = after_dashes.options;
    EXPECT_EQ(set.image_path, "-photo.jpg");
    EXPECT_EQ(after_dashes.error,
              "more than one IMAGE given ('-photo.jpg' and '--session-minutes')");
}

TEST(WebProgram, PreloadsItsImageAndStopsOnSigterm) {
    TempDir dir;
    const std::string photo = std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/banana.jpg";
    ChildProcess server({STROKECUT_WEB_BINARY, photo, "--port", "0"}, dir.path(), "",
                        dir.file("out"), dir.file("err"));
    // Waits for the end of the address line. Reading sooner could catch half a line, with the
    // port's digits cut short.
    ASSERT_TRUE(test_support::wait_for_text(dir.file("out"), "/\n"));
    const std::string out = test_support::read_file(dir.file("out"));
    const std::string prefix = "strokecut-web: open http://127.0.0.1:";
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    std::size_t digits = 0;
    // `digits` receives how many characters the number took. For "40123/" and a newline it is 5,
    // and the rest must be just the slash and the newline.
    const int port = std::stoi(out.substr(prefix.size()), &digits);
    ASSERT_EQ(out.substr(prefix.size() + digits), "/\n") << out;
    httplib::Client client("127.0.0.1", port);
    auto info = client.Get("/api/info");
    ASSERT_TRUE(info);
    const auto body = nlohmann::json::parse(info->body);
    // The file's name alone, without the folder it was given with.
    EXPECT_EQ(body.at("image"), "banana.jpg");
    EXPECT_EQ(body.at("sample"), true) << "found beside the executable";
    EXPECT_EQ(client.Post("/api/sessions?from=image", "", "text/plain")->status, 201);
    // Makes sure that the server did not end by itself earlier, so that the status below is its
    // answer to SIGTERM.
    ASSERT_TRUE(server.running());
    kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.wait(std::chrono::seconds(20)), 0);
    EXPECT_NE(test_support::read_file(dir.file("out")).find("strokecut-web: stopped"),
              std::string::npos);
}

TEST(WebProgram, UnreadableImageOrBusyPortIsStatusTwo) {
    TempDir dir;
    const auto missing = test_support::run_program(
        {STROKECUT_WEB_BINARY, dir.file("missing.jpg"), "--port", "0"}, dir.path(), dir.file("out"),
        dir.file("err"), std::chrono::seconds(20));
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "strokecut-web: cannot read image '" + dir.file("missing.jpg") + "'\n");

    // Binding is enough to keep the port taken, and it stays so as long as `holder` lives, so
    // `holder` must outlast the program run below.
    httplib::Server holder;
    const int port = holder.bind_to_any_port("127.0.0.1");
    const auto busy = test_support::run_program(
        {STROKECUT_WEB_BINARY, "--port", std::to_string(port)}, dir.path(), dir.file("out"),
        dir.file("err"), std::chrono::seconds(20));
    EXPECT_EQ(busy.status, 2);
    EXPECT_NE(busy.err.find("cannot listen on 127.0.0.1 port " + std::to_string(port)),
              std::string::npos)
        << busy.err;
}

}  // namespace
}  // namespace strokecut::web
