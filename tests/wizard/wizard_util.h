// Helpers of the wizard tests: a machine without drives of its own, card images registered
// as drives, the English table, and a message dialog that answers from a script.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/image_builders.h"
#include "common/test_util.h"
#include "platform/Drives.h"
#include "platform/Stream.h"
#include "support/MessageBox.h"
#include "support/Language.h"

namespace snwtest {

// One call of the message dialog, as the wizard made it.
struct DialogCall {
  std::string Text, Caption;
  int Icon = 0, DefaultIndex = 0;
  std::vector<int32_t> Results;  // the ModalResult of each button, in order
  int Page = -1;                 // the wizard's page while the dialog was up
  std::vector<std::string> Captions;  // the caption of each button
};

// The scripted dialog: records each call and answers the next scripted result, or the
// default button when the script is empty.
struct ScriptedDialog {
  std::vector<DialogCall> Calls;
  std::deque<int32_t> Answers;
  std::function<int()> CurrentPage;  // set by the test to record the page
};
inline ScriptedDialog& Dialog() {
  static ScriptedDialog d;
  return d;
}

inline int32_t ScriptedDialogProc(const std::string& text, const std::string& caption, int icon, int defaultIndex,
                                  const MsgButtons& buttons) {
  ScriptedDialog& d = Dialog();
  DialogCall call{text, caption, icon, defaultIndex, {}, d.CurrentPage ? d.CurrentPage() : -1};
  for (const MsgButton& b : buttons) {
    call.Results.push_back(b.ModalResult);
    call.Captions.push_back(b.Caption);
  }
  d.Calls.push_back(call);
  if (!d.Answers.empty()) {
    const int32_t r = d.Answers.front();
    d.Answers.pop_front();
    return r;
  }
  return defaultIndex >= 0 && defaultIndex < static_cast<int>(buttons.size()) ? buttons[defaultIndex].ModalResult
                                                                              : ModalCancel;
}

// Puts the scripted dialog in MessageBoxProc (and questions that do not wait through it,
// answered at once) and clears its record.
inline void InstallScriptedDialog() {
  Dialog() = ScriptedDialog{};
  MessageBoxProc = &ScriptedDialogProc;
  MessageAskProc = &AskThroughMessageBox;
}

inline void LoadEnglish() {
  const std::string t = BuiltInEnglishTable();
  platform::MemoryStream s(std::vector<uint8_t>(t.begin(), t.end()));
  Language.LoadFromStream(s);
}

// The bytes of a small JPEG that walks: APP0, a quantisation table, the start of scan,
// scanLength bytes of scan data (never FF) and FF D9.
inline std::vector<uint8_t> MakeJpeg(int scanLength, uint8_t seed) {
  using imagebuild::Append;
  using imagebuild::Segment;
  imagebuild::Bytes dqt;
  for (int i = 0; i < 65; ++i) dqt.push_back(static_cast<uint8_t>(1 + (i + seed) % 50));
  imagebuild::Bytes j = {0xFF, 0xD8};
  Append(j, Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  Append(j, Segment(0xDB, dqt));
  Append(j, Segment(0xDA, {1, 1, 0, 0, 0x3F, 0, 0, 0, 0, 0}));
  for (int i = 0; i < scanLength; ++i) j.push_back(static_cast<uint8_t>((i * 7 + seed) % 0xF0));
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}
// A little-endian TIFF with one strip of stripLength bytes right after its IFD.
inline std::vector<uint8_t> MakeTiff(int stripLength, uint8_t seed) {
  // Header (8), IFD of two entries (2 + 24 + 4), then the strip at offset 38.
  imagebuild::Bytes t = imagebuild::TiffHeader(true);
  imagebuild::Append(t, imagebuild::Ifd(true, {{273, 4, 1, 38}, {279, 4, 1, static_cast<uint32_t>(stripLength)}}));
  for (int i = 0; i < stripLength; ++i) t.push_back(static_cast<uint8_t>((i * 3 + seed) % 0x40));
  return t;
}

// A card image: filler bytes (never a signature) with pictures at the offsets given.
struct PlacedFile {
  int64_t Offset;
  std::vector<uint8_t> Bytes;
};
inline std::vector<uint8_t> MakeCard(int64_t size, const std::vector<PlacedFile>& pictures) {
  std::vector<uint8_t> card(static_cast<size_t>(size));
  for (size_t i = 0; i < card.size(); ++i) card[i] = static_cast<uint8_t>(0x20 + i % 0x30);
  for (const PlacedFile& p : pictures) std::copy(p.Bytes.begin(), p.Bytes.end(), card.begin() + p.Offset);
  return card;
}

// Runs the event loop until cond holds or the deadline passes; the result is cond's.
inline bool WaitFor(const std::function<bool()>& cond, int deadlineMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > deadlineMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// A machine with no drives of its own (an empty device tree), so that only the images a test
// registers are listed. Restores the real namespace when it goes.
class FakeMachine {
 public:
  FakeMachine() : saved_(platform::GetDriveNamespaceRoots()) {
    std::filesystem::create_directories(dir_ / "sys");
    std::filesystem::create_directories(dir_ / "dev");
    testutil::WriteFile(dir_ / "mounts", {});
    platform::SetDriveNamespaceRoots({dir_ / "sys", dir_ / "mounts", dir_ / "dev"});
    platform::ClearImageDrives();
  }
  ~FakeMachine() {
    platform::ClearImageDrives();
    platform::SetDriveNamespaceRoots(saved_);
  }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  // Writes the image into the test folder and registers it; returns its letter.
  char AddCard(const std::string& name, const std::vector<uint8_t>& bytes) {
    testutil::WriteFile(dir_ / name, bytes);
    std::string error;
    return platform::RegisterImageDrive(dir_ / name, &error);
  }
  const testutil::TempDir& Dir() const { return dir_; }

 private:
  testutil::TempDir dir_;
  platform::DriveNamespaceRoots saved_;
};

}  // namespace snwtest
