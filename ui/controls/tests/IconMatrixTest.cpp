// The layer icon grid and the icon button: the grid's shape, its cells painted from the stock
// icons, one press-move-release gesture choosing an icon, the button's fallbacks offline, the
// member link on a node without choices, pictures that are no regular files, and icons read off
// the window's thread while the reader is held up.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/DMessageFunctor.h"
#include "core/tests/LoopbackHttpServer.h"

#include "core/DPath.h"
#include "ui/controls/DIconButton.h"
#include "ui/controls/DMatrixBitmapSelectorView.h"
#include "ui/controls/tests/ControlsTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// The program's resources folder (with its "LayerIcons") for the test's run.
struct IconResources {
    IconResources() {
        setenv("LM_APPLICATION_PATH", LM_BINARY_DIR "/app", 1);
        DPath::ForgetRememberedFolders();
    }
    ~IconResources() {
        unsetenv("LM_APPLICATION_PATH");
        DPath::ForgetRememberedFolders();
        DIconButton::SetCollaboration({});
    }
};

struct IconDesk : Desk {
    IconResources resources;
    StringSpy icon{"icon", "Guitar_Rhythm.png"};
    Spy<DNode> tracker{"tracker"};
    IconDesk() {
        lb.AddChild(&icon);
        lb.AddChild(&tracker);
    }
    DIconButton* Button(bool placeAtTop = false, const DRect& frame = {100, 60, 4, 4}) {
        auto* button = new DIconButton("MonitorIcon", nullptr, 0, placeAtTop);
        button->SetFrame(frame);
        window.AddView(button);
        button->Watch(&icon);
        window.Paint();
        return button;
    }
};

DColor CellColour(const DMatrixBitmapSelectorView& grid, int column, int row) {
    auto& backing = const_cast<DBitmapContext&>(*grid.Backing());
    backing.LockPixels();
    const int half = DMatrixBitmapSelectorView::kCellPixels / 2;
    const DColor colour = backing.PixelAt(column * DMatrixBitmapSelectorView::kCellPixels + 10,
                                          row * DMatrixBitmapSelectorView::kCellPixels + half);
    backing.UnlockPixels();
    return colour;
}

// Runs a function on a started window's thread and waits for it.
void IconOnWindow(DWindow& window, std::function<void()> function) {
    struct Job : DMessageFunctor {
        std::function<void()> f;
        std::promise<void> done;
        void Invoke() override {
            f();
            done.set_value();
        }
    };
    auto job = std::make_shared<Job>();
    job->f = std::move(function);
    std::future<void> done = job->done.get_future();
    auto message = DMessage::Make(kRunFunctionMessage);
    message->AddFunctor("runfunction", job);
    window.PostMessage(&window, message);
    done.wait();
}

// An icon view that tells the test when a picture came in.
template <class View>
class IconArrivals : public View {
public:
    using View::View;
    void Handle(DMessagePtr message) override {
        const bool ready = message && message->What() == DUrlBitmapCache::kBitmapReadyMessage;
        View::Handle(std::move(message));
        if (!ready) return;
        std::lock_guard<std::mutex> guard(lock);
        arrivals++;
        arrived.notify_all();
    }
    bool WaitForArrival() {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, std::chrono::seconds(10), [&] { return arrivals > 0; });
    }
    std::mutex lock;
    std::condition_variable arrived;
    int arrivals = 0;
};

}  // namespace

TEST(IconMatrix, GridShapes) {
    struct Case {
        size_t entries;
        int columns, rows;
    };
    for (const Case& c : {Case{1, 1, 1}, {4, 2, 2}, {5, 3, 2}, {7, 3, 3}, {10, 4, 3}, {0, 0, 0}}) {
        int columns = -1, rows = -1;
        DMatrixBitmapSelectorView::GridSize(c.entries, columns, rows);
        EXPECT_EQ(columns, c.columns) << c.entries;
        EXPECT_EQ(rows, c.rows) << c.entries;
    }
}

TEST(IconMatrix, APressMoveReleaseChoosesAnIcon) {
    IconDesk d;
    const DString folder = DMatrixBitmapSelectorView::IconFolder();
    d.icon.SetChoices(
        {"Guitar_Rhythm.png", "Bass.png", "no such icon.png", "Keys.png", folder + "Vocals.png"});
    DIconButton* button = d.Button();
    EXPECT_EQ(button->IconPath(), "Guitar_Rhythm.png");
    EXPECT_TRUE(button->Icon().IsLoaded());
    DMatrixBitmapSelectorView* grid = button->Selector();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->Entries().size(), 4u);  // the missing icon gets no cell
    EXPECT_EQ(grid->Entries()[1].path, folder + "Bass.png");
    EXPECT_EQ(grid->Entries()[3].path, folder + "Vocals.png");

    d.MouseAt(*button, kMouseDownMessage, {2, 2});
    ASSERT_EQ(d.window.OverlayView(), grid);
    // Four entries: 2 x 2 cells of 5 units (50 pixels at the scale of 10) and the margins.
    EXPECT_FLOAT_EQ(grid->Frame().width, 2 * 5 + 2);
    EXPECT_FLOAT_EQ(grid->Frame().height, 2 * 5 + 2);
    // Opened to the right of the button, bottoms aligned.
    EXPECT_FLOAT_EQ(grid->Frame().left, 104);
    EXPECT_FLOAT_EQ(grid->Frame().top + grid->Frame().height, 64);
    // Each cell shows its icon: the stock rhythm guitar's brown, the bass's blue.
    EXPECT_EQ(CellColour(*grid, 0, 0), (DColor{176, 112, 48, 255}));
    EXPECT_EQ(CellColour(*grid, 1, 0), (DColor{70, 90, 160, 255}));

    // Move onto the second cell, release there.
    const DRect bass = grid->Entries()[1].hit;
    const DPoint inBass{bass.left + bass.width / 2, bass.top + bass.height / 2};
    d.MouseAt(*grid, kMouseMoveMessage, inBass);
    EXPECT_EQ(grid->Hovered(), 1);
    d.MouseAt(*grid, kMouseUpMessage, inBass);
    EXPECT_EQ(d.window.OverlayView(), nullptr);
    EXPECT_EQ(d.icon.Value(), folder + "Bass.png");
    EXPECT_EQ(button->IconPath(), folder + "Bass.png");

    // A release outside every cell closes the grid and changes nothing.
    d.MouseAt(*button, kMouseDownMessage, {2, 2});
    ASSERT_EQ(d.window.OverlayView(), grid);
    d.MouseAt(*grid, kMouseUpMessage, {-3, -3});
    EXPECT_EQ(d.window.OverlayView(), nullptr);
    EXPECT_EQ(d.icon.Value(), folder + "Bass.png");
}

TEST(IconMatrix, PlacedAtTheTopNearTheWindowsTop) {
    IconDesk d;
    d.icon.SetChoices({"Guitar_Rhythm.png", "Bass.png", "Keys.png"});
    DIconButton* button = d.Button(true, {100, 10, 4, 4});
    d.MouseAt(*button, kMouseDownMessage, {2, 2});
    ASSERT_EQ(d.window.OverlayView(), button->Selector());
    EXPECT_FLOAT_EQ(button->Selector()->Frame().top, 10);
    d.MouseAt(*button->Selector(), kMouseUpMessage, {-3, -3});
}

TEST(IconButton, FallsBackToTheStockIconAndLinksTheMember) {
    IconDesk d;
    bool connected = false;
    DIconButton::SetCollaboration({[] { return false; }, [&] { return connected; }, nullptr,
                                   [](const DString& v) { return DString("owner of ") + v; },
                                   [&] { return static_cast<DNode*>(&d.tracker); }});
    d.icon.SetChoices({"Guitar_Rhythm.png"});
    DIconButton* button = d.Button();
    // Offline, a URL icon is corrected to the stock icon.
    d.icon.SetValue("http://example.org/icons/ann.png");
    EXPECT_EQ(d.icon.Value(), DIconButton::kStockIcon);
    EXPECT_TRUE(button->Icon().IsLoaded());
    // A bare name found only in the icon folder stays the icon path.
    d.icon.SetValue("Keys.png");
    EXPECT_EQ(d.icon.Value(), "Keys.png");
    EXPECT_EQ(button->IconPath(), "Keys.png");
    // A name found nowhere falls back too.
    d.icon.SetValue("Theremin.png");
    EXPECT_EQ(d.icon.Value(), DIconButton::kStockIcon);

    // One choice: a left click asks the tracker client for the owner's page; a right click
    // does nothing, and no grid opens.
    d.tracker.Clear();
    d.Click(*button, {2, 2}, 2);
    EXPECT_TRUE(d.tracker.codes.empty());
    d.Click(*button, {2, 2}, 1);
    EXPECT_EQ(d.window.OverlayView(), nullptr);
    ASSERT_EQ(d.tracker.codes, std::vector<int32_t>{kCommandMessage});
    DString command, creator;
    d.tracker.messages[0]->FindString("CommandValue", command);
    d.tracker.messages[0]->FindString("creator", creator);
    EXPECT_EQ(command, "launchlinkmember");
    EXPECT_EQ(creator, DString("owner of ") + DIconButton::kStockIcon);
}

TEST(IconMatrix, OnlyRegularFilesAreRead) {
    IconResources resources;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lm-icons-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string fifo = (folder / "pipe.png").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = (folder / "big.png").string();
    std::ofstream(big) << "x";
    std::filesystem::resize_file(big, std::uintmax_t(DMatrixBitmapSelectorView::kMaxIconBytes) + 1);
    EXPECT_FALSE(DMatrixBitmapSelectorView::IsReadablePicture(fifo));
    EXPECT_FALSE(DMatrixBitmapSelectorView::IsReadablePicture(big));
    EXPECT_FALSE(DMatrixBitmapSelectorView::IsReadablePicture(folder.string()));
    EXPECT_TRUE(DMatrixBitmapSelectorView::IsReadablePicture(
        DMatrixBitmapSelectorView::IconFolder() + "Bass.png"));

    // A grid with the pipe among its choices is built without waiting on it: no cell for it.
    IconDesk d;
    d.icon.SetChoices({"Guitar_Rhythm.png", fifo});
    DIconButton* button = d.Button();
    d.MouseAt(*button, kMouseDownMessage, {2, 2});
    ASSERT_EQ(button->Selector()->Entries().size(), 2u);
    EXPECT_GT(button->Selector()->Entries()[0].hit.width, 0);
    EXPECT_EQ(button->Selector()->Entries()[1].hit.width, 0);
    d.MouseAt(*button->Selector(), kMouseUpMessage, {-3, -3});
    std::filesystem::remove_all(folder);
}

TEST(IconMatrix, ButtonAndGridReadPicturesOffTheWindowThreadAndShowThemOnceIn) {
    IconResources resources;
    // The cache's reader is held up by a download whose server answers only when told, as a
    // slow disk or share would hold it: the window must go on without waiting.
    std::promise<void> asked, release;
    std::shared_future<void> released = release.get_future().share();
    test::LoopbackHttpServer server([&](const std::string&) {
        asked.set_value();
        released.wait();
        return test::HttpAnswer{"404 Not Found", ""};
    });
    const DString stall = server.URL("/stall.png") + "?run=" + std::to_string(::getpid());
    // An icon file no earlier test has put in the cache.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lm-late-icon-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string icon = (folder / "late.png").string();
    std::filesystem::copy_file(
        DPath::ToNative(DMatrixBitmapSelectorView::IconFolder() + "Bass.png"), icon);
    const std::string gridIcon = (folder / "grid.png").string();
    std::filesystem::copy_file(icon, gridIcon);
    const std::string fifo = (folder / "pipe.png").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    DLooper app{"app"};
    DNode lb{"lb"};
    StringSpy node{"icon", "Guitar_Rhythm.png"};
    StringSpy choices{"choices", "Guitar_Rhythm.png"};
    choices.SetChoices({gridIcon, fifo});
    app.AddChild(&lb);
    lb.AddChild(&node);
    lb.AddChild(&choices);
    {
        DWindow window("latewindow", {0, 0, 400, 300});
        window.SetScale({10, 10});
        window.Start();
        IconArrivals<DIconButton>* button = nullptr;
        IconArrivals<DMatrixBitmapSelectorView>* grid = nullptr;
        bool loadedAtOnce = true;
        IconOnWindow(window, [&] {
            EXPECT_NE(DUrlBitmapCache::Instance().Get(stall, nullptr, nullptr),
                      DUrlBitmapCache::kReady);
            grid = new IconArrivals<DMatrixBitmapSelectorView>("grid");
            window.AddView(grid);
            grid->Watch(&choices);
            button = new IconArrivals<DIconButton>("MonitorIcon", nullptr, 0, false);
            button->SetFrame({10, 10, 4, 4});
            window.AddView(button);
            button->Watch(&node);
            // A pipe as the icon is never opened, by any thread.
            node.SetValue(fifo);
            node.SetValue(icon);
        });
        // The change has reached the button (a later post), and the window is still free.
        DString pathAtOnce;
        IconOnWindow(window, [&] {
            loadedAtOnce = button->Icon().IsLoaded();
            for (const auto& entry : grid->Entries()) loadedAtOnce |= entry.image.IsLoaded();
            pathAtOnce = button->IconPath();
        });
        EXPECT_EQ(pathAtOnce, icon);
        asked.get_future().wait();
        EXPECT_FALSE(loadedAtOnce);  // the window went on while the reader was held up
        release.set_value();
        ASSERT_TRUE(button->WaitForArrival());
        ASSERT_TRUE(grid->WaitForArrival());
        bool shown = false;
        DString path;
        std::vector<bool> cells;
        // An arrival may be another picture's (each view hears every one it asked for): the
        // window is asked again until both pictures are in, for a bounded time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            cells.clear();
            IconOnWindow(window, [&] {
                shown = button->Icon().IsLoaded();
                path = button->IconPath();
                for (const auto& entry : grid->Entries()) cells.push_back(entry.image.IsLoaded());
            });
        } while ((!shown || cells.empty() || !cells[0]) &&
                 std::chrono::steady_clock::now() < until &&
                 (std::this_thread::sleep_for(std::chrono::milliseconds(5)), true));
        EXPECT_TRUE(shown);
        EXPECT_EQ(path, icon);
        // The grid got its picture too; the pipe stays without one.
        EXPECT_EQ(cells, (std::vector<bool>{true, false}));
        window.Quit(true);
        window.WaitForThread(INT64_MAX);
    }
    std::filesystem::remove_all(folder);
}
