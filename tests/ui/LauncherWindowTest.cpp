// The real launcher on a virtual display: what the window shows after start-up, clicks on a disabled button and
// the close button, dragging the window with its news board, closing from the board with Escape, and the board's
// own page when the news cannot be loaded, and the options button of a completed update without the options tool;
// a whole update against real servers shown to its end, then the start-game button starting the game client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cairo.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>

#include "TestSupport.h"
#include "WorkflowServers.h"
#include "base/LauncherLog.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempDir;
using testsupport::WaitUntil;
using testsupport::WriteFile;

// Waits are generous: on a loaded machine the web engine alone can take tens of seconds to show its first page.
constexpr auto kAppearWait = 120s;  // the launcher's window, the board's first page
constexpr auto kReactWait = 60s;    // a reaction to a click, a drag or a key

constexpr int kWidth = 934;
constexpr int kHeight = 513;
// The news board's page is one flat colour so that it can be found on the screen.
constexpr std::uint32_t kPageColor = 0x2A6FDB;

struct Box {
    int left, top, width, height;
    bool Contains(int x, int y) const { return x >= left && y >= top && x < left + width && y < top + height; }
};
const Box kBoard{477, 100, 424, 310};
const Box kStatus{455, 455, 250, 29};
const Box kStartGame{717, 411, 192, 117};
const Box kClose{867, 18, 25, 26};

// A PNG read into memory, RGB per pixel.
class Picture {
public:
    explicit Picture(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
    explicit Picture(cairo_surface_t* surface) : surface_(surface) {}
    ~Picture() { cairo_surface_destroy(surface_); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    bool Valid() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(surface_); }
    int Height() const { return cairo_image_surface_get_height(surface_); }
    std::uint32_t Rgb(int x, int y) const {
        if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0xFFFFFFFF;
        cairo_surface_flush(surface_);
        const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        return *reinterpret_cast<const std::uint32_t*>(row + 4 * x) & 0xFFFFFF;
    }
    unsigned Alpha(int x, int y) const {
        cairo_surface_flush(surface_);
        const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        return *reinterpret_cast<const std::uint32_t*>(row + 4 * x) >> 24;
    }
    cairo_surface_t* Surface() const { return surface_; }

private:
    cairo_surface_t* surface_;
};

bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
    for (int shift : {0, 8, 16}) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

std::string ArtworkPng(int id) { return std::string(LAUNCHER_BINARY_DIR) + "/tools/artwork/png/" + std::to_string(id) + ".png"; }

// What the window must look like right after start-up, over the black of a display without a compositor:
// background, empty bar, options, registration and start buttons disabled, close button normal.
struct Layer {
    int id, x, y;
};

std::unique_ptr<Picture> ExpectedImage(const std::vector<Layer>& layers) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    for (const auto& layer : layers) {
        Picture image(ArtworkPng(layer.id));
        EXPECT_TRUE(image.Valid()) << layer.id;
        cairo_set_source_surface(cr, image.Surface(), layer.x, layer.y);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    return std::make_unique<Picture>(s);
}

std::unique_ptr<Picture> ExpectedStartImage() {
    return ExpectedImage({{200, 0, 0}, {206, 246, 424}, {218, 58, 410}, {210, 84, 424}, {202, 717, 411}, {213, 867, 18}});
}

// After a completed update: the three launch buttons in their normal images, the bar full (its foreground
// whole over its background) and without text.
std::unique_ptr<Picture> ExpectedCompletedImage() {
    return ExpectedImage({{200, 0, 0}, {205, 246, 424}, {218, 58, 410}, {217, 58, 410}, {209, 84, 424},
                          {201, 717, 411}, {213, 867, 18}});
}

// A port on 127.0.0.1 whose listener never accepts and whose backlog is full: a connection attempt to it
// neither succeeds nor fails for a long while, so the launcher stays at "Checking for updates..".
class StalledPort {
public:
    StalledPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~StalledPort() {
        ::close(filler_);
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

class LauncherWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir((game_ / "run").c_str(), 0700);
        ::mkdir((game_ / "home").c_str(), 0700);
        ::mkdir((www_ / "board").c_str(), 0755);
        char page[256];
        std::snprintf(page, sizeof page,
                      "<html><body style=\"margin:0;background:#%06X\"><div style=\"height:100vh\"></div></body></html>",
                      kPageColor);
        WriteFile(www_ / "board/index.html", page);
        const int httpPort = httpPort_;
        http_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{TEST_PYTHON, "-m", "http.server", "--bind", "127.0.0.1", std::to_string(httpPort),
                                     "--directory", www_.path()});
        ASSERT_TRUE(WaitUntil([&] { return testsupport::PortAcceptsConnections(httpPort); }, kAppearWait));
        // The update server never answers the connection: the launcher stays in its first state.
        WriteFile(game_ / "Server.ini", "[Server]\nCount=1\nIP0=127.0.0.1\nPort=" +
                                            std::to_string(UpdateServerPort()) +
                                            "\n[Join]\nRegistration site=" + RegistrationSite(httpPort) +
                                            "\n" + ExtraSettings());
        // The web engine's caches and stores belong to this run, not shared with launchers running at the same time.
        const std::map<std::string, std::string> environment{
            {"DISPLAY", display_.name()},       {"WAYLAND_DISPLAY", "<unset>"},   {"XDG_RUNTIME_DIR", game_ / "run"},
            {"XDG_CACHE_HOME", game_ / "home"}, {"XDG_DATA_HOME", game_ / "home"}, {"XDG_CONFIG_HOME", game_ / "home"}};
        launcher_ = std::make_unique<ChildProcess>(std::vector<std::string>{LAUNCHER_EXE}, game_.path(), environment);
        // A launcher that ended (e.g. found no display) fails the test at once, with what it said.
        WaitUntil([&] { return FindWindow() || !launcher_->Running(); }, kAppearWait);
        ASSERT_FALSE(window_.empty()) << (launcher_->Running() ? "no window yet" : "the launcher ended") << "\n"
                                      << launcher_->Stderr();
    }

    // Where the board comes from: the test's web server, unless a test wants otherwise.
    virtual std::string RegistrationSite(int httpPort) const { return "http://127.0.0.1:" + std::to_string(httpPort); }
    virtual std::string ExtraSettings() const { return ""; }
    // The update server: by default nothing listens there.
    virtual int UpdateServerPort() const { return stalledUpdateServer_.port(); }

    std::map<std::string, std::string> DisplayEnvironment() const { return {{"DISPLAY", display_.name()}}; }

    // Runs a tool on the display and returns its standard output ("" when it failed).
    std::string Tool(const std::vector<std::string>& argv) {
        ChildProcess tool(argv, "", DisplayEnvironment());
        if (tool.Wait(30s) != 0) return "";
        return tool.Stdout();
    }

    bool FindWindow() {
        std::istringstream ids(Tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(launcher_->pid())}));
        std::string id;
        while (ids >> id) {
            const auto geometry = Geometry(id);
            if (geometry.width == kWidth && geometry.height == kHeight) {
                window_ = id;
                return true;
            }
        }
        return false;
    }

    Box Geometry(const std::string& id) {
        std::istringstream shell(Tool({"xdotool", "getwindowgeometry", "--shell", id}));
        Box box{-1, -1, 0, 0};
        std::string line;
        while (std::getline(shell, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const int value = std::atoi(line.c_str() + eq + 1);
            const std::string key = line.substr(0, eq);
            if (key == "X") box.left = value;
            if (key == "Y") box.top = value;
            if (key == "WIDTH") box.width = value;
            if (key == "HEIGHT") box.height = value;
        }
        return box;
    }
    Box WindowBox() { return Geometry(window_); }

    std::unique_ptr<Picture> Screenshot() {
        const std::string path = shots_ / ("shot" + std::to_string(++shotCount_) + ".png");
        Tool({"import", "-window", "root", path});
        auto picture = std::make_unique<Picture>(path);
        EXPECT_TRUE(picture->Valid());
        return picture;
    }

    // The share of the box (window coordinates) whose pixels have the colour.
    static double ShareOfColor(const Picture& shot, Box window, Box box, std::uint32_t color) {
        int hits = 0;
        for (int y = box.top + 2; y < box.top + box.height - 2; ++y)
            for (int x = box.left + 2; x < box.left + box.width - 2; ++x)
                hits += Near(shot.Rgb(window.left + x, window.top + y), color);
        return static_cast<double>(hits) / ((box.width - 4) * (box.height - 4));
    }

    // Pixels of the window (outside the skipped boxes) that differ from the expected image.
    static int Mismatches(const Picture& shot, Box window, const Picture& expected, const std::vector<Box>& skip,
                          Box only = {0, 0, kWidth, kHeight}) {
        int wrong = 0;
        for (int y = only.top; y < std::min(only.top + only.height, kHeight); ++y)
            for (int x = only.left; x < std::min(only.left + only.width, kWidth); ++x) {
                bool skipped = false;
                for (const Box& s : skip) skipped = skipped || s.Contains(x, y);
                if (!skipped && !Near(shot.Rgb(window.left + x, window.top + y), expected.Rgb(x, y))) ++wrong;
            }
        return wrong;
    }

    bool BoardShown(Box window) { return ShareOfColor(*Screenshot(), window, kBoard, kPageColor) > 0.95; }

    void Click(Box window, int x, int y) {
        Tool({"xdotool", "mousemove", std::to_string(window.left + x), std::to_string(window.top + y), "click", "1"});
    }

    std::string TodaysLog() const {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return testsupport::ReadFile(launcher::DailyLogFileName(game_ / "Zentrel/logs/launcher.log",
                                                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
    }

    testsupport::XvfbDisplay display_;
    StalledPort stalledUpdateServer_;
    TempDir game_;
    TempDir www_;
    const int httpPort_ = testsupport::FreeTcpPort();  // the web server with the board
    TempDir shots_;
    std::unique_ptr<ChildProcess> http_;
    std::unique_ptr<ChildProcess> launcher_;
    std::string window_;
    int shotCount_ = 0;
};

TEST_F(LauncherWindow, ShowsTheLaidOutWindowCentredWithTheBoardAndTheStatusLine) {
    const Box window = WindowBox();
    // Centred in the 1280 x 800 screen (no panels on the virtual display).
    EXPECT_EQ(window.left, (1280 - kWidth) / 2);
    EXPECT_EQ(window.top, (800 - kHeight) / 2);
    ASSERT_TRUE(WaitUntil([&] { return BoardShown(window); }, kAppearWait)) << "the board page never showed";

    const auto shot = Screenshot();
    const auto expected = ExpectedStartImage();
    // Everything but the board and the status line is the artwork in its start-up state.
    EXPECT_LT(Mismatches(*shot, window, *expected, {kBoard, kStatus}), kWidth * kHeight / 500);
    // The disabled image, not the normal one, on the start button.
    {
        Picture normal(ArtworkPng(201));
        Picture disabled(ArtworkPng(202));
        const int x = kStartGame.left + 96, y = kStartGame.top + 60;
        ASSERT_FALSE(Near(normal.Rgb(96, 60), disabled.Rgb(96, 60)));
        EXPECT_TRUE(Near(shot->Rgb(window.left + x, window.top + y), expected->Rgb(x, y)));
    }
    // The status line: light text, right-aligned in its box.
    int textPixels = 0, leftmost = kWidth, rightmost = 0;
    for (int y = kStatus.top; y < kStatus.top + kStatus.height; ++y)
        for (int x = kStatus.left; x < kStatus.left + kStatus.width; ++x)
            if (Near(shot->Rgb(window.left + x, window.top + y), 0xFAEBD7, 40)) {
                ++textPixels;
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
    EXPECT_GT(textPixels, 30);
    EXPECT_GE(rightmost, kStatus.left + kStatus.width - 8);
    EXPECT_GT(leftmost, kStatus.left + 60);
}

TEST_F(LauncherWindow, DisabledButtonIgnoresClicksDragMovesWindowAndBoardAndCloseEndsWithStatusZero) {
    const Box window = WindowBox();
    ASSERT_TRUE(WaitUntil([&] { return BoardShown(window); }, kAppearWait));
    const auto expected = ExpectedStartImage();

    // A click on the disabled start button neither presses it nor moves the window.
    Click(window, kStartGame.left + 96, kStartGame.top + 60);
    Tool({"xdotool", "mousemove", std::to_string(window.left + kStartGame.left + 96),
          std::to_string(window.top + kStartGame.top + 60), "mousedown", "1"});
    {
        const auto pressed = Screenshot();
        EXPECT_EQ(Mismatches(*pressed, window, *expected, {}, kStartGame), 0);
    }
    Tool({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(launcher_->Running());

    // A drag from a fully transparent corner pixel goes to whatever lies below, not to the window.
    ASSERT_EQ(Picture(ArtworkPng(200)).Alpha(2, 2), 0u);
    Tool({"xdotool", "mousemove", std::to_string(window.left + 2), std::to_string(window.top + 2), "mousedown", "1"});
    Tool({"xdotool", "mousemove", std::to_string(window.left + 80), std::to_string(window.top + 80)});
    Tool({"xdotool", "mouseup", "1"});
    {
        const Box still = WindowBox();
        EXPECT_EQ(still.left, window.left);
        EXPECT_EQ(still.top, window.top);
    }

    // Dragging a free point of the artwork moves the window, and the board with it.
    const int dx = 60, dy = 40;
    Tool({"xdotool", "mousemove", std::to_string(window.left + 150), std::to_string(window.top + 300), "mousedown", "1"});
    for (int step = 1; step <= 4; ++step)
        Tool({"xdotool", "mousemove", std::to_string(window.left + 150 + dx * step / 4),
              std::to_string(window.top + 300 + dy * step / 4)});
    Tool({"xdotool", "mouseup", "1"});
    Box moved{};
    ASSERT_TRUE(WaitUntil([&] {
        moved = WindowBox();
        return moved.left == window.left + dx && moved.top == window.top + dy;
    }, kReactWait)) << "window at " << moved.left << "," << moved.top;
    ASSERT_TRUE(WaitUntil([&] { return BoardShown(moved); }, kReactWait)) << "the board did not follow";
    EXPECT_LT(Mismatches(*Screenshot(), moved, *expected, {kBoard, kStatus}), kWidth * kHeight / 500);

    // Hovering the close button shows its hover image.
    Tool({"xdotool", "mousemove", std::to_string(moved.left + kClose.left + 12), std::to_string(moved.top + kClose.top + 13)});
    {
        Picture hover(ArtworkPng(215));
        Picture normal(ArtworkPng(213));
        ASSERT_FALSE(Near(hover.Rgb(4, 13), normal.Rgb(4, 13)));
        EXPECT_TRUE(WaitUntil([&] {
            return Near(Screenshot()->Rgb(moved.left + kClose.left + 4, moved.top + kClose.top + 13), hover.Rgb(4, 13));
        }, kReactWait));
    }

    // The close button ends the launcher at once with status 0, without the shutdown lines.
    Click(moved, kClose.left + 12, kClose.top + 13);
    EXPECT_EQ(launcher_->Wait(kReactWait), 0);
    const std::string log = TodaysLog();
    EXPECT_NE(log.find("News board opens"), std::string::npos) << log;
    EXPECT_EQ(log.find("shutting down"), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting Ardenhold.exe"), std::string::npos) << "the disabled start button started the game\n" << log;
}

TEST_F(LauncherWindow, EscapeInTheBoardClosesTheLauncherThroughItsShutdown) {
    const Box window = WindowBox();
    ASSERT_TRUE(WaitUntil([&] { return BoardShown(window); }, kAppearWait)) << "the board page never showed";
    Click(window, kBoard.left + 200, kBoard.top + 150);
    Tool({"xdotool", "key", "Escape"});
    EXPECT_EQ(launcher_->Wait(kReactWait), 0) << TodaysLog();
    EXPECT_NE(TodaysLog().find("Launcher shutting down."), std::string::npos) << TodaysLog();
}

TEST_F(LauncherWindow, LosingTheWebEngineLeavesTheLauncherRunning) {
    const Box window = WindowBox();
    ASSERT_TRUE(WaitUntil([&] { return BoardShown(window); }, kAppearWait));
    // The engine's helper processes are the launcher's children.
    std::istringstream children(Tool({"pgrep", "-P", std::to_string(launcher_->pid())}));
    std::vector<int> killed;
    for (int pid; children >> pid;) {
        ::kill(pid, SIGKILL);
        killed.push_back(pid);
    }
    ASSERT_FALSE(killed.empty());
    // Reaped by the launcher's loop, which by then has seen the engine go.
    EXPECT_TRUE(WaitUntil([&] {
        for (int pid : killed)
            if (testsupport::FileExists("/proc/" + std::to_string(pid))) return false;
        return true;
    }, kReactWait));
    EXPECT_TRUE(launcher_->Running());
    // Still answering: the close button ends it normally.
    Click(window, kClose.left + 12, kClose.top + 13);
    EXPECT_EQ(launcher_->Wait(kReactWait), 0);
    EXPECT_NE(TodaysLog().find("News board web engine ended"), std::string::npos) << TodaysLog();
}

// The board's own page when the news cannot be had: dark, with the launcher's light text, never the engine's page.
constexpr std::uint32_t kUnavailableBackground = 0x171923;
constexpr std::uint32_t kLauncherTextColor = 0xFAEBD7;

class UnreachableNews : public LauncherWindow {
protected:
    // Nothing listens there.
    std::string RegistrationSite(int) const override { return "http://127.0.0.1:" + std::to_string(closedPort_); }
    int closedPort_ = testsupport::FreeTcpPort();
};

class MissingNews : public LauncherWindow {
protected:
    // The web server answers 404 Not Found with a page of its own.
    std::string RegistrationSite(int httpPort) const override {
        return "http://127.0.0.1:" + std::to_string(httpPort) + "/nothing-here";
    }
};

class RefusedNews : public LauncherWindow {
protected:
    // A port the web engine never uses: it shows an empty page without reporting a failure.
    std::string RegistrationSite(int) const override { return "http://127.0.0.1:9"; }
};

bool ShowsTheUnavailablePage(const Picture& shot, Box window) {
    int text = 0;
    for (int y = kBoard.top; y < kBoard.top + kBoard.height; ++y)
        for (int x = kBoard.left; x < kBoard.left + kBoard.width; ++x)
            text += Near(shot.Rgb(window.left + x, window.top + y), kLauncherTextColor, 24);
    return text > 40;
}

TEST_F(UnreachableNews, TheBoardShowsItsOwnPageInTheLauncherColours) {
    const Box window = WindowBox();
    ASSERT_TRUE(WaitUntil([&] { return ShareOfColor(*Screenshot(), window, kBoard, kUnavailableBackground) > 0.8; },
                          kAppearWait))
        << "the board never showed its own page";
    EXPECT_TRUE(ShowsTheUnavailablePage(*Screenshot(), window));
    EXPECT_LT(ShareOfColor(*Screenshot(), window, kBoard, 0xFFFFFF), 0.01);
    EXPECT_NE(TodaysLog().find("News board could not load"), std::string::npos) << TodaysLog();
    EXPECT_TRUE(launcher_->Running());
}

TEST_F(RefusedNews, TheBoardShowsItsOwnPageRatherThanAnEmptyOne) {
    const Box window = WindowBox();
    ASSERT_TRUE(WaitUntil([&] { return ShareOfColor(*Screenshot(), window, kBoard, kUnavailableBackground) > 0.8; },
                          kAppearWait))
        << "the board never showed its own page";
    EXPECT_TRUE(ShowsTheUnavailablePage(*Screenshot(), window));
}

TEST_F(MissingNews, AnErrorStatusShowsTheBoardsOwnPageInsteadOfTheServers) {
    const Box window = WindowBox();
    ASSERT_TRUE(WaitUntil([&] { return ShareOfColor(*Screenshot(), window, kBoard, kUnavailableBackground) > 0.8; },
                          kAppearWait))
        << "the board never showed its own page";
    EXPECT_TRUE(ShowsTheUnavailablePage(*Screenshot(), window));
    EXPECT_NE(TodaysLog().find("HTTP status 404"), std::string::npos) << TodaysLog();
}

// A client the update server finds current, with launcher files that match: the update completes and the
// launch buttons come alive.
class CompletedUpdate : public LauncherWindow {
protected:
    void SetUp() override {
        // The launcher-file list names one file of the game folder, empty, with the digest of nothing.
        ::mkdir((www_ / "launcher").c_str(), 0755);
        WriteFile(www_ / "launcher/launcher.list", "|Launcher.cfg|D41D8CD98F00B204E9800998ECF8427E|");
        WriteFile(game_ / "Launcher.cfg", "");
        WriteFile(server_ / "server.ini",
                  "[Listen]\nAddress=127.0.0.1\nPort=0\n[Protocol]\nKey=5AC31E\n[Client]\nVersion=1534\n"
                  "CheckServer=127.0.0.1:" + std::to_string(httpPort_) + "\nListPath=launcher\n"
                  "LauncherFtpServer=127.0.0.1:" + std::to_string(testsupport::FreeTcpPort()) + "\n"
                  "[Patches]\nFtpServer=127.0.0.1:" + std::to_string(testsupport::FreeTcpPort()) + "\nFolder=patches\n");
        updateServer_ = std::make_unique<ChildProcess>(std::vector<std::string>{UPDATE_SERVER_EXE, server_ / "server.ini"},
                                                       server_.path());
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        ASSERT_TRUE(WaitUntil([&] {
            std::smatch match;
            const std::string out = updateServer_->Stdout();
            if (!std::regex_search(out, match, listening)) return false;
            updatePort_ = std::stoi(match[1]);
            return true;
        }, kAppearWait)) << updateServer_->Stderr();
        LauncherWindow::SetUp();
    }
    int UpdateServerPort() const override { return updatePort_; }
    std::string ExtraSettings() const override { return "[Version]\nFiles=1534\n[Hdr]\nStatus=0\n"; }

    // The options button shows its normal image, no longer the disabled one.
    bool LaunchButtonsEnabled(Box window) {
        Picture normal(ArtworkPng(205));
        Picture disabled(ArtworkPng(206));
        const int x = 99, y = 47;
        if (Near(normal.Rgb(x, y), disabled.Rgb(x, y))) ADD_FAILURE() << "the two images agree at the probe";
        return Near(Screenshot()->Rgb(window.left + kOptions.left + x, window.top + kOptions.top + y), normal.Rgb(x, y));
    }

    static constexpr Box kOptions{246, 424, 198, 94};
    TempDir server_;
    int updatePort_ = 0;
    std::unique_ptr<ChildProcess> updateServer_;
};

// Waits for the update workflow to enable the launch buttons.
TEST_F(CompletedUpdate, OptionsWithoutTheOptionsToolShowTheLaunchFailureAndEndWithStatusOne) {
    const Box window = WindowBox();
    ASSERT_TRUE(WaitUntil([&] { return LaunchButtonsEnabled(window); }, kAppearWait))
        << "the update never completed\n" << updateServer_->Stdout();
    Click(window, kOptions.left + 99, kOptions.top + 47);

    std::string box;
    ASSERT_TRUE(WaitUntil([&] {
        std::istringstream ids(Tool({"xdotool", "search", "--onlyvisible", "--name", "Client launch failure!"}));
        return static_cast<bool>(ids >> box);
    }, kReactWait)) << "no launch-failure message";
    EXPECT_TRUE(launcher_->Running()) << "the launcher must wait for the message to be read";
    // Its OK button has the focus: Return closes it.
    Tool({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
    EXPECT_EQ(launcher_->Wait(kReactWait), 1);
    const std::string log = TodaysLog();
    EXPECT_NE(log.find("Starting Option.exe"), std::string::npos) << log;
    EXPECT_NE(log.find("could not be started (error 2)"), std::string::npos) << log;
}

// A client two patches behind, with a game client stand-in that records what it was given: the launcher fetches
// both patches from a real FTP server, installs them, finds its own files current, packs and completes.
class FullUpdate : public LauncherWindow {
protected:
    void SetUp() override {
        ::mkdir((www_ / "launcher").c_str(), 0755);
        WriteFile(www_ / "launcher/launcher.list", "|Launcher.cfg|D41D8CD98F00B204E9800998ECF8427E|");
        WriteFile(game_ / "Launcher.cfg", "");
        for (int version : {1535, 1536}) {
            const std::string v = std::to_string(version);
            workflowtest::MakeZip(ftpRoot_ / ("patches/Ardenhold" + v + ".zip"),
                                  {{"Readme" + v + ".txt", "patch " + v + "\n"},
                                   {"UI/icons/icon" + v + ".dds", std::string(300000, static_cast<char>(version))}});
        }
        std::filesystem::copy_file(RECORDING_PROGRAM, game_ / "Ardenhold.exe");
        ftp_ = std::make_unique<workflowtest::PatchFtpServer>(ftpRoot_.path());
        workflowtest::UpdateServerSettings settings;
        settings.version = 1536;
        settings.checkServer = "127.0.0.1:" + std::to_string(httpPort_);
        settings.launcherFtpServer = settings.patchFtpServer = "127.0.0.1:" + std::to_string(ftp_->port());
        settings.archives = {{1535, "Ardenhold1535.zip"}, {1536, "Ardenhold1536.zip"}};
        update_ = std::make_unique<workflowtest::UpdateServer>(settings);
        LauncherWindow::SetUp();
    }
    int UpdateServerPort() const override { return update_->port(); }
    std::string ExtraSettings() const override { return "[Version]\nFiles=1534\n[Hdr]\nStatus=1\n"; }

    bool StartButtonEnabled(Box window) {
        Picture normal(ArtworkPng(201));
        const int x = kStartGame.left + 96, y = kStartGame.top + 60;
        return Near(Screenshot()->Rgb(window.left + x, window.top + y), normal.Rgb(96, 60));
    }

    TempDir ftpRoot_;
    std::unique_ptr<workflowtest::PatchFtpServer> ftp_;
    std::unique_ptr<workflowtest::UpdateServer> update_;
};

TEST_F(FullUpdate, ShowsTheCompletedUpdateThenTheStartButtonStartsTheGameAndTheLauncherEnds) {
    const Box window = WindowBox();
    ASSERT_TRUE(WaitUntil([&] { return StartButtonEnabled(window); }, kAppearWait))
        << "the update never completed\n" << TodaysLog();
    ASSERT_TRUE(WaitUntil([&] { return BoardShown(window); }, kAppearWait));

    // The result as the player sees it: launch buttons alive, the bar full and empty of text.
    const auto shot = Screenshot();
    const auto expected = ExpectedCompletedImage();
    EXPECT_LT(Mismatches(*shot, window, *expected, {kBoard, kStatus}), kWidth * kHeight / 500);
    const Box bar{58, 410, 844, 14};
    EXPECT_EQ(Mismatches(*shot, window, *expected, {}, bar), 0) << "the bar is full and carries no text";
    // "Update completed." on one line, right-aligned in the status box.
    int textPixels = 0, leftmost = kWidth, rightmost = 0, top = kHeight, bottom = 0;
    for (int y = kStatus.top; y < kStatus.top + kStatus.height; ++y)
        for (int x = kStatus.left; x < kStatus.left + kStatus.width; ++x)
            if (Near(shot->Rgb(window.left + x, window.top + y), 0xFAEBD7, 40)) {
                ++textPixels;
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_GT(textPixels, 30);
    EXPECT_GE(rightmost, kStatus.left + kStatus.width - 8);
    EXPECT_GT(leftmost, kStatus.left + 100) << "a short text";
    EXPECT_LT(bottom - top, 16) << "one line";

    // The update is on disk.
    EXPECT_EQ(testsupport::ReadFile(game_ / "Readme1535.txt"), "patch 1535\n");
    EXPECT_EQ(testsupport::ReadFile(game_ / "Readme1536.txt"), "patch 1536\n");
    EXPECT_FALSE(testsupport::FileExists(game_ / "Ardenhold1536.zip"));
    EXPECT_FALSE(testsupport::FileExists(game_ / "UI/icons/icon1536.dds")) << "packed";
    EXPECT_NE(testsupport::ReadFile(game_ / "Server.ini").find("Files=1536"), std::string::npos);
    const std::string log = TodaysLog();
    EXPECT_NE(log.find("[info] >> Update completed."), std::string::npos) << log;

    // The start-game button starts the game client in the game folder and the launcher ends.
    Click(window, kStartGame.left + 96, kStartGame.top + 60);
    EXPECT_EQ(launcher_->Wait(kReactWait), 0) << TodaysLog();
    ASSERT_TRUE(WaitUntil([&] { return testsupport::FileExists(game_ / "Ardenhold.exe.record"); }, kReactWait));
    const std::string record = testsupport::ReadFile(game_ / "Ardenhold.exe.record");
    EXPECT_NE(record.find("arg: zentrel\narg: 1\ncwd: " + game_.path() + "\n"), std::string::npos) << record;
}

}  // namespace
