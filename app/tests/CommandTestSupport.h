#pragma once
// The running program for command tests: a song of riffs with lengths and a playlist packed into
// an archive, the application started on its own thread with the template and then that song,
// and the commands handed over as the main window hands them.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/tests/SongTestSupport.h"
#include "ui/framework/DLarkspurWindow.h"

namespace quillfen::apptest {

using CommandApp = TemplateStartApp;

class CommandTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ::mkdir(Songs().c_str(), 0700);
        MakePlayedSong(mRoot + "/app/resources/default.lms", {}, 0);
    }
    void TearDown() override {
        if (app && app->IsRunning() && !app->IsQuitting()) {
            EXPECT_TRUE(AppThreadCall([&] { app->TearDown(false); }).RunOn(*app));
        }
        if (app) app->WaitForThread(20000000);
        AppTest::TearDown();
    }
    std::string Songs() const { return mRoot + "/songs"; }

    // A song of one two-bar riff "riff1" holding 'takes', in the playlist 'plays' times.
    std::string MakePlayedSong(const std::string& archive, const std::vector<std::string>& takes,
                               int plays) {
        const std::string folder = archive + ".folder";
        WriteSongFolder(folder, "Verse", takes);
        const std::string file = folder + "/riffs/riff1/riff1.rif";
        DMessagePtr values = DPath::MessageFromPath(file);
        values->AddInt64(".riff1.transport.length", 2);
        DPath::MessageToPath(file, values);
        auto song = DMessage::Make(kRestoreStateMessage);
        song->AddString(".app.currentsongname", "song");
        for (int i = 0; i < plays; ++i)
            song->AddString("song.edit" + std::to_string(i) + ".riff", "riff1");
        DPath::MessageToPath(folder + "/song.sng", song);
        EXPECT_TRUE(PackFolderToArchive(folder + "/", archive, true));
        std::filesystem::remove_all(folder);
        return archive;
    }

    // As the main window hands a command to the application, which runs it on its thread; the
    // jobs it posts to the application itself run too.
    void Command(const std::string& keyword, DMessagePtr message = nullptr) {
        if (!message) message = DMessage::Make(kCommandMessage);
        message->AddString("CommandValue", keyword);
        app->PostMessage(app.get(), message);
        DrainApp();
        DrainApp();
    }
    bool Busy() {
        DLarkspurWindow* window = app->LarkspurWindow();
        return window && window->IsBusy();
    }
    size_t LogCount(const std::string& text) {
        std::lock_guard<std::mutex> guard(mLogLock);
        size_t n = 0;
        for (const std::string& entry : mLog) n += entry.find(text) != std::string::npos;
        return n;
    }
    // The questions asked, the start-up's note about the test folder's missing skins left out.
    std::vector<std::string> Captions() {
        std::vector<std::string> captions;
        for (const auto& q : user.Asked())
            if (q.caption != "Missing Graphics Resources") captions.push_back(q.caption);
        return captions;
    }

    // Starts the program and opens 'song' after its template.
    ProbeApp& StartWith(const std::string& song) {
        app = std::make_unique<CommandApp>(DString(), options);
        app->Run();
        EXPECT_TRUE(WaitForStartUp());
        const std::string start = mRoot + "/app/resources/default.lms";
        EXPECT_TRUE(WaitUntil([&] { return Logged("LoadSong " + start + " loaded"); }));
        auto open = DMessage::Make(kCommandMessage);
        open->AddString("path", song);
        Command("open", open);
        EXPECT_TRUE(WaitUntil([&] { return Logged("LoadSong " + song + " loaded"); }));
        EXPECT_TRUE(WaitUntil([&] { return !Busy(); }));
        return *app;
    }
};

}  // namespace quillfen::apptest
