// The documents of the Welcome and About pages and what the wizard hands to the desktop's
// opener: links, the header of the About page, the Donate button and the target folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "controls/RichTextView.h"
#include "wizard_util.h"
#include "support/gui/GuiStartup.h"
#include "wizard/RecoveryWizard.h"

using namespace snwtest;
namespace fs = std::filesystem;

namespace {

class WizardLinks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitSupportGui();
    SetApplicationTitle("Kelvane Snapwell");
    LoadEnglish();
  }
  void SetUp() override {
    InstallScriptedDialog();
    // A PATH that holds only a fake opener, which records each call's arguments, one a line.
    fs::create_directories(machine.Dir() / "bin");
    const std::string opener = machine.Dir() / "bin/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << machine.Dir().Path()
                          << "/call.$$.part' && /bin/mv '" << machine.Dir().Path() << "/call.$$.part' '"
                          << machine.Dir().Path() << "/call.$$.log'\n";
    fs::permissions(opener, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    setenv("PATH", (machine.Dir() / "bin").c_str(), 1);
    form = std::make_unique<RecoveryWizard>();
    form->show();
  }
  void TearDown() override {
    form.reset();
    setenv("PATH", savedPath.c_str(), 1);
  }

  // The argument vectors the opener got, once count calls have come; then forgets them.
  std::vector<std::vector<std::string>> Calls(size_t count) {
    std::vector<fs::path> logs;
    WaitFor([&] {
      logs.clear();
      for (const auto& e : fs::directory_iterator(machine.Dir().Path()))
        if (e.path().extension() == ".log") logs.push_back(e.path());
      return logs.size() >= count;
    });
    std::vector<std::vector<std::string>> calls;
    for (const fs::path& log : logs) {
      std::ifstream in(log);
      std::string line;
      std::getline(in, line);
      std::vector<std::string> args;
      for (int n = std::stoi(line); n > 0 && std::getline(in, line); --n) args.push_back(line);
      calls.push_back(args);
      fs::remove(log);
    }
    return calls;
  }
  using Args = std::vector<std::vector<std::string>>;

  FakeMachine machine;
  std::string savedPath;
  std::unique_ptr<RecoveryWizard> form;
};

TEST_F(WizardLinks, DocumentsAreLoadedWithTheirLinks) {
  const QString welcome = form->WelcomeText->toPlainText();
  EXPECT_TRUE(welcome.contains("Nothing on the card is ever written")) << welcome.toStdString();
  EXPECT_TRUE(welcome.contains("Press Next"));
  // It names every kind the program finds, not JPEG and TIFF alone.
  for (const char* kind : {"JPEG", "RAW", "HEIC", "AVIF", "TIFF", "PNG", "GIF", "WebP", "videos"})
    EXPECT_TRUE(welcome.contains(kind)) << kind;
  EXPECT_TRUE(welcome.contains("https://www.example.org/"));
  const QString about = form->AboutText->toPlainText();
  EXPECT_TRUE(about.contains("https://www.example.org/donate.htm")) << about.toStdString();
  EXPECT_TRUE(about.contains("mailto:support@example.org"));
  EXPECT_TRUE(about.trimmed().endsWith("Kelvane Snapwell 2.0")) << about.toStdString();
  EXPECT_TRUE(form->WelcomeText->ReadOnly());
  EXPECT_TRUE(form->AboutText->ReadOnly());
}

TEST_F(WizardLinks, LinksHeaderAndDonateGoToTheOpener) {
  form->RichEditURLClick(form->WelcomeText, "https://www.example.org/", Qt::LeftButton);
  EXPECT_EQ(Calls(1), (Args{{"https://www.example.org/"}}));
  form->RichEditURLClick(form->AboutText, "mailto:support@example.org", Qt::LeftButton);
  EXPECT_EQ(Calls(1), (Args{{"mailto:support@example.org"}}));

  // A right click and the header outside the About page do nothing; the Donate button after
  // them is then the only call.
  form->RichEditURLClick(form->AboutText, "https://www.example.org/", Qt::RightButton);
  form->TopImageClick(form->TopImage);
  form->DonateBtnClick(form->DonateBtn);
  EXPECT_EQ(Calls(1), (Args{{"https://www.example.org/donate.htm"}}));
  EXPECT_EQ(Calls(0), Args{});

  form->CancelBtn->click();  // the About page
  ASSERT_EQ(form->CurrentPage, 5);
  emit form->PageLabel->OnClick(form->PageLabel);
  EXPECT_EQ(Calls(1), (Args{{"https://www.example.org/"}}));
  EXPECT_TRUE(Dialog().Calls.empty());
}

TEST_F(WizardLinks, OpenTargetFolderPassesAPathWithSpacesAsOneArgument) {
  const std::string folder = machine.Dir() / "my photos";
  fs::create_directories(folder);
  form->DestFolderEdit->SetText(QString::fromStdString("  " + folder + " "));
  form->OpenFolderBtn->click();
  EXPECT_EQ(Calls(1), (Args{{folder}}));
  EXPECT_TRUE(Dialog().Calls.empty());
}

// Without an opener, or with one that finds no file manager, the button says why.
TEST_F(WizardLinks, OpenTargetFolderThatCannotOpenSaysWhy) {
  const std::string folder = machine.Dir() / "out";
  fs::create_directories(folder);
  form->DestFolderEdit->SetText(QString::fromStdString(folder));
  struct Case {
    const char* opener;  // the fake opener's script; null: none on the PATH
    const char* reason;
  };
  for (const Case& c : {Case{"#!/bin/sh\nexit 3\n", "The desktop has no file manager to show folders"},
                        Case{nullptr, "No program to open folders was found: xdg-open is not installed."}}) {
    const std::string opener = machine.Dir() / "bin/xdg-open";
    fs::remove(opener);
    if (c.opener) {
      std::ofstream(opener) << c.opener;
      fs::permissions(opener, fs::perms::owner_all);
    }
    Dialog().Calls.clear();
    form->OpenFolderBtn->click();
    ASSERT_EQ(Dialog().Calls.size(), 1u) << c.reason;
    const std::string& text = Dialog().Calls[0].Text;
    EXPECT_EQ(text.rfind("Unable to open the folder " + folder + "\r\n", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(Dialog().Calls[0].Icon, IconError);
  }
  // A folder that is gone is the reason before any opener.
  form->DestFolderEdit->SetText(QString::fromStdString(folder + "/gone"));
  Dialog().Calls.clear();
  form->OpenFolderBtn->click();
  ASSERT_EQ(Dialog().Calls.size(), 1u);
  EXPECT_NE(Dialog().Calls[0].Text.find("The folder does not exist."), std::string::npos);
}

}  // namespace
