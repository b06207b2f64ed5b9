#include "app/karve_dlg.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <utility>

#include "app/progress_pacer.h"
#include "text/messages.h"
#include "engine/index/index_file.h"
#include "engine/io/part_check.h"
#include "engine/read/existing_output.h"
#include "engine/read/revert_file.h"
#include "engine/recovery/index_copy.h"
#include "engine/recovery/repair_set.h"
#include "engine/write/medium.h"
#include "engine/write/split_file.h"
#include "engine/index/split_plan.h"
#include "platform/file_services.h"
#include "strings/ascii.h"
#include "text/file_names.h"
#include "text/outcome_text.h"
#include "text/progress_text.h"
#include "text/sizes.h"

namespace karve::app {

namespace {

// Holds the notification lock for one exchange and puts back what was
// there before, however the exchange ends.
class NotificationLock {
 public:
  explicit NotificationLock(bool& flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
  ~NotificationLock() { m_flag = m_previous; }
  NotificationLock(const NotificationLock&) = delete;
  NotificationLock& operator=(const NotificationLock&) = delete;

 private:
  bool& m_flag;
  bool m_previous;
};

// Texts are converted by PathFromUtf16, never by std::filesystem::path
// itself, which throws on Linux for a lone surrogate pasted into a field.
std::filesystem::path ToPath(const DlgString& text) { return karve::text::PathFromUtf16(text); }

// ".INDEX" in any case, ASCII letters only, as the suffix is written.
bool HasIndexSuffix(const DlgString& path) {
  return AsciiEndsWithAnyCase(std::u16string_view(path), u".INDEX");
}

// A name ending in ".INDEX" in any case, or a file that reads as a Karve
// index whatever its name: one carrying a checksum trailer, or of exactly
// the 24 bytes of the head, whose numbers describe a rebuild. The decoder
// reads no other length without a trailer; the size is asked here too, so
// that this never rests on that alone.
bool IsIndex(platform::FileServices& fs, const DlgString& path) {
  if (HasIndexSuffix(path)) return true;
  const std::filesystem::path file = ToPath(path);
  karve::SplitInfo info;
  karve::IndexChecksums sums;
  if (!karve::ReadIndexFile(file, &info, &sums, fs).ok() || !karve::DescribesRebuild(info))
    return false;
  if (sums.present) return true;
  const platform::ScopedFile opened(fs, fs.OpenForRead(file));
  std::uint64_t size = 0;
  return opened.valid() && fs.GetSize(opened.get(), &size) && size == karve::kIndexFileSize;
}

// The progress window's title: the command and the file's name.
DlgString TitleFor(const DlgString& command, const std::filesystem::path& file) {
  return command + u" - " + text::PathUtf16(file.filename());
}

// Between two updates of the progress window while the percent stands
// still, so a long run still repaints and still hears its Cancel button.
constexpr auto kProgressUpdateEvery = std::chrono::milliseconds(250);

}  // namespace

// Marks a command handler or a drop as running, however it ends, and starts
// it with no failure detail left over from before.
class REdiriDaz::CommandScope {
 public:
  explicit CommandScope(REdiriDaz& dlg) : m_dlg(dlg) {
    m_dlg.m_bCommandRunning = true;
    m_dlg.m_failure.reset();
  }
  ~CommandScope() { m_dlg.m_bCommandRunning = false; }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  REdiriDaz& m_dlg;
};

// Feeds the window's progress window from the engine, at every whole percent
// and at least every kProgressUpdateEvery, asks it whether Cancel was
// pressed, and takes it down when the command ends, however it ends.
class REdiriDaz::CommandProgress final : public karve::ProgressObserver {
 public:
  CommandProgress(REdiriDaz& dlg, const DlgString& title)
      : m_dlg(dlg), m_start(dlg.m_now()), m_pacer(m_start, kProgressUpdateEvery) {
    if (m_dlg.m_pWindow == nullptr) return;
    m_dlg.m_bInProgress = true;
    m_dlg.m_pWindow->BeginProgress(title);
  }
  ~CommandProgress() override { m_dlg.EndProgress(); }
  CommandProgress(const CommandProgress&) = delete;
  CommandProgress& operator=(const CommandProgress&) = delete;

  bool OnProgress(std::uint64_t done, std::uint64_t total) override {
    if (!m_dlg.m_bInProgress || m_dlg.m_pWindow == nullptr) return true;
    DialogWindow& window = *m_dlg.m_pWindow;
    const Clock::time_point now = m_dlg.m_now();
    const int percent = text::PercentDone(done, total);
    if (m_pacer.Due(percent, now)) {
      window.SetProgressDetail(Utf8ToUtf16(text::ProgressDetail(done, total, now - m_start)));
      window.SetProgress(percent);
    }
    return !window.ProgressCancelled();
  }

  // Another run holds the set: the window says so, and Cancel still stops.
  // The set by its file's name, as the window's title names the file: the
  // line keeps to the window's width.
  bool OnWaiting(const std::filesystem::path& set, bool first) override {
    if (!m_dlg.m_bInProgress || m_dlg.m_pWindow == nullptr) return true;
    DialogWindow& window = *m_dlg.m_pWindow;
    if (first) window.SetProgressDetail(Utf8ToUtf16(text::WaitingForSetText(set.filename())));
    window.SetProgress(0);
    return !window.ProgressCancelled();
  }

 private:
  REdiriDaz& m_dlg;
  Clock::time_point m_start;
  ProgressPacer m_pacer;
};

void REdiriDaz::EndProgress() {
  if (m_bInProgress && m_pWindow != nullptr) m_pWindow->EndProgress();
  m_bInProgress = false;
}

Point MinimisedIconOrigin(Size client, Size icon) {
  // Integer division truncates toward zero: a 0 x 0 client and a 32 x 32
  // icon give -31 / 2 = -15, not -16.
  return {(client.cx - icon.cx + 1) / 2, (client.cy - icon.cy + 1) / 2};
}

const REdiriDaz::MessageMapEntry REdiriDaz::kMessageMap[] = {
    {Notification::kClicked, IDC_SELECT_SOURCE, &REdiriDaz::OnBnClickedSelectSource},
    {Notification::kChange, IDC_BLOCK_SIZE, &REdiriDaz::OnEnChangeBlockSize},
    {Notification::kKillFocus, IDC_BLOCK_SIZE, &REdiriDaz::OnEnKillFocusBlockSize},
    {Notification::kClicked, IDC_KARVE, &REdiriDaz::OnBnClickedKarve},
    {Notification::kClicked, IDC_REVERT, &REdiriDaz::OnBnClickedRevert},
    {Notification::kClicked, IDC_SELECT_INDEX, &REdiriDaz::OnBnClickedSelectIndex},
};

REdiriDaz::REdiriDaz(karve::platform::FileServices& fs) : m_hIcon{IDR_MAINFRAME}, m_fs(&fs) {}

REdiriDaz::~REdiriDaz() = default;

void REdiriDaz::DoDataExchange(DataExchange& dx) {
  DDX_Text(dx, IDC_SOURCE_PATH, m_strSourcePath);
  DDX_Text(dx, IDC_TOTAL_SIZE, m_ullTotalSize);
  DDX_Text(dx, IDC_BLOCK_SIZE, m_ullBlockSize, kBlockSizeHint);
  DDX_Text(dx, IDC_BLOCK_COUNT, m_ullBlockCount);
  DDX_Text(dx, IDC_INDEX_PATH, m_strIndexPath);
}

bool REdiriDaz::OnInitDialog() {
  if (!UpdateData(false)) {
    if (m_pWindow != nullptr) m_pWindow->EndDialog(-1);
    return false;
  }
  m_pWindow->SetIcon(m_hIcon, true);
  m_pWindow->SetIcon(m_hIcon, false);
  // A file named on the command line ("Open with"), taken as if dropped.
  if (!m_strOpenAtStart.empty()) OnDropFile(std::exchange(m_strOpenAtStart, {}));
  return true;
}

bool REdiriDaz::UpdateData(bool bSaveAndValidate) {
  if (m_pWindow == nullptr) return false;
  NotificationLock lock(m_bLockNotify);
  DataExchange dx(*m_pWindow, bSaveAndValidate);
  // An exchange that runs out of memory is reported and failed like an
  // unreadable field; the dialog lives on.
  try {
    DoDataExchange(dx);
  } catch (const std::bad_alloc&) {
    m_pWindow->ShowMessageBox(kPromptOutOfMemory, MessageIcon::kExclamation);
    return false;
  }
  return !dx.Failed();
}

void REdiriDaz::OnOK() {
  // Enter ends the editing of the block size: a value the rule refuses is
  // reset and shown, and the dialog stays open for the user to see it.
  if (!CommitBlockSize()) return;
  if (UpdateData(true) && m_pWindow != nullptr) m_pWindow->EndDialog(IDOK);
}

void REdiriDaz::OnCancel() {
  // While a command runs the dialog stays: closing it from the window
  // system then would hide it halfway through; the progress window's own
  // Cancel stops the run.
  if (m_bCommandRunning) return;
  if (m_pWindow != nullptr) m_pWindow->EndDialog(IDCANCEL);
}

bool REdiriDaz::OnCommand(int id, Notification code) {
  if (m_bLockNotify || m_bCommandRunning) return false;
  for (const MessageMapEntry& entry : kMessageMap) {
    if (entry.code == code && entry.id == id) {
      CommandScope scope(*this);
      // A click ends the editing of the block size even where the window
      // has not said so yet: the rule applies first, and the command then
      // runs with the field already mended.
      if (code == Notification::kClicked) CommitBlockSize();
      (this->*entry.handler)();
      return true;
    }
  }
  return false;
}

bool REdiriDaz::OnDropFile(const DlgString& path) {
  if (m_bLockNotify || m_bCommandRunning || m_pWindow == nullptr) return false;
  CommandScope scope(*this);
  if (IsIndex(*m_fs, path)) {
    TakeIndex(path);
  } else {
    TakeSource(path);
  }
  return true;
}

bool REdiriDaz::OnPaint(PaintContext& dc) {
  if (m_pWindow == nullptr || !m_pWindow->IsIconic()) return false;
  dc.EraseIconBackground();
  const Point at = MinimisedIconOrigin(dc.ClientSize(), dc.SystemIconSize());
  dc.DrawIcon(at.x, at.y, m_hIcon);
  return true;
}

void REdiriDaz::OnBnClickedSelectSource() {
  if (m_pWindow == nullptr) return;
  const std::optional<DlgString> chosen = m_pWindow->RunFileChooser(u"");
  if (chosen) TakeSource(*chosen);
}

void REdiriDaz::TakeSource(const DlgString& path) {
  m_strSourcePath = path;
  karve::SplitInfo info;
  const karve::Status query = karve::QuerySplitInfo(ToPath(m_strSourcePath), &info, *m_fs);
  if (query.ok()) {
    m_ullTotalSize = info.ullTotalSize;
    m_ullBlockSize = info.ullBlockSize;
    m_ullBlockCount = info.ullBlockCount;
  } else {
    // Nothing was measured: say why and keep the numbers shown before.
    ShowFailure(query.code(), m_strSourcePath);
  }
  UpdateData(false);
}

void REdiriDaz::OnEnChangeBlockSize() {
  // A keystroke, a paste or a cut: the rule waits until editing ends, as a
  // value is typed one digit at a time through values it would refuse.
  // Meanwhile the count follows any value the rule already accepts.
  m_bBlockSizeEdited = true;
  if (m_pWindow == nullptr) return;
  // The count is of the file named now, typed into its field or chosen.
  m_strSourcePath = m_pWindow->GetControlText(IDC_SOURCE_PATH);
  const std::optional<std::uint64_t> typed = ScanUInt64(m_pWindow->GetControlText(IDC_BLOCK_SIZE));
  if (!typed || *typed < karve::MIN_BLOCK_SIZE) return;
  m_ullBlockSize = *typed;
  karve::SplitInfo info;
  // A file that cannot be measured gives no count and, while typing, no box.
  if (!karve::QuerySplitInfo(ToPath(m_strSourcePath), &info, *m_fs).ok()) return;
  m_ullBlockCount = karve::BlockCountFor(info.ullTotalSize, *typed);
  NotificationLock lock(m_bLockNotify);
  SetControlTextIfChanged(*m_pWindow, IDC_BLOCK_COUNT, FormatUInt64(m_ullBlockCount));
}

void REdiriDaz::OnEnKillFocusBlockSize() { CommitBlockSize(); }

bool REdiriDaz::CommitBlockSize() {
  if (!m_bBlockSizeEdited) return true;
  m_bBlockSizeEdited = false;
  // A text that cannot be read has shown its prompt and left the member as
  // it was: that value goes back into the field, so it never stays empty.
  const bool read = UpdateData(true);
  bool stands = read;
  karve::SplitInfo info;
  const karve::Status query = karve::QuerySplitInfo(ToPath(m_strSourcePath), &info, *m_fs);
  std::uint64_t block = m_ullBlockSize;
  if (block < karve::MIN_BLOCK_SIZE) {
    ShowMessage(karve::kLimitBlockSizeMessage);
    block = karve::MIN_BLOCK_SIZE;
    stands = false;
  }
  if (query.ok()) m_ullBlockCount = karve::BlockCountFor(info.ullTotalSize, block);
  m_ullBlockSize = block;
  UpdateData(false);
  // The prompt put the focus back into the field: the value written there
  // is selected, so typing replaces it.
  if (!read && m_pWindow != nullptr) m_pWindow->FocusAndSelectAll(IDC_BLOCK_SIZE);
  return stands;
}

void REdiriDaz::OnBnClickedKarve() {
  // The editing of the block size ended with the click (OnCommand): the
  // value split with is the one the field shows now.
  if (m_strSourcePath.empty()) {
    ShowNothingChosen(
        u"No file was chosen to split: choose one with the upper Select, or drop "
        u"it on the window.");
    return;
  }
  karve::SplitInfo info;
  if (const karve::Status query = karve::QuerySplitInfo(ToPath(m_strSourcePath), &info, *m_fs);
      !query.ok()) {
    ShowFailure(query.code(), m_strSourcePath);
    return;
  }
  info.ullBlockSize = m_ullBlockSize;
  if (karve::ComputeBlockCount(info)) ShowMessage(karve::kLimitBlockSizeMessage);
  const std::filesystem::path folder = info.strFilePath.parent_path();
  m_success = {karve::kKarveOkMessage,
               Utf8ToUtf16(text::SplitOutcome(info.ullTotalSize, info.ullBlockSize,
                                              karve::PartsWithData(info))) +
                   u" in " + text::PathUtf16(folder.empty() ? "." : folder)};
  // A block the destination cannot hold, or a set it has no room for, is
  // said in its own box before a progress window opens.
  platform::FileId source;
  std::optional<std::uint64_t> source_device;
  if (m_fs->GetPathId(info.strFilePath, &source)) source_device = source.device;
  if (const karve::Status fits = karve::CheckSetFits(*m_fs, folder, info, 0, true, source_device);
      !fits.ok()) {
    m_success.reset();
    NoteFailure(fits);
    ShowMessage(karve::FormatCode(karve::kErrorCodeFormat, fits.code()));
    return;
  }
  CommandProgress progress(*this, TitleFor(u"Karve", info.strFilePath));
  SplitFile(info, &progress);
  m_success.reset();
}

void REdiriDaz::OnBnClickedRevert() {
  if (m_strIndexPath.empty()) {
    ShowNothingChosen(
        u"No index file was chosen to revert from: choose one with the lower "
        u"Select, or drop it on the window.");
    return;
  }
  karve::SplitInfo info;
  karve::IndexChecksums sums;
  const karve::Status read = karve::ReadSetIndex(*m_fs, ToPath(m_strIndexPath), &info, &sums);
  if (!read.ok()) {
    ShowFailure(read.code(), m_strIndexPath);
    return;
  }
  // A file already at the output name is looked at first; its check may
  // read it whole, so the progress window shows meanwhile.
  karve::ExistingOutput existing;
  karve::Status look;
  karve::platform::FileKind kind;
  if (!m_fs->GetPathKind(info.strFilePath, karve::platform::FollowLink::kNo, &kind) ||
      kind != karve::platform::FileKind::kMissing) {
    CommandProgress progress(*this, TitleFor(u"Revert", info.strFilePath));
    look = karve::FindExistingOutput(info, sums, &existing, &progress, *m_fs);
  }
  if (!look.ok()) {
    karve::Report(*this, look, "");
    return;
  }
  const DlgString output = karve::text::QuoteName(text::PathUtf16(info.strFilePath));
  if (existing.kind == karve::ExistingOutputKind::kSame) {
    ShowMessageWithDetail(kAlreadyRevertedMessage,
                          output + u" already holds every byte the index describes (" +
                              Utf8ToUtf16(text::ByteSize(existing.size)) +
                              u"); nothing was written.");
    return;
  }
  // Parts missing where the revert looks, and no recovery files to make up
  // for them: which ones, and where it looked, before a progress window.
  karve::PartCheck check;
  if (karve::CheckParts(info, sums, false, &check, nullptr, *m_fs).ok() && !check.ok() &&
      !karve::CanRebuild(sums)) {
    std::vector<std::int32_t> missing;
    for (const karve::PartProblem& p : check.problems)
      if (p.state == karve::PartState::kMissing) missing.push_back(p.number);
    if (!missing.empty()) {
      std::vector<std::filesystem::path> looked_in{info.strFilePath.parent_path()};
      looked_in.insert(looked_in.end(), sums.part_folders.begin(), sums.part_folders.end());
      const karve::PartProblem& first = check.problems.front();
      NoteFailure(karve::Status::Failure(
          first.code, first.path,
          text::MissingPartsText(missing, check.unlisted_problems, looked_in)));
      ShowMessage(karve::FormatCode(karve::kErrorCodeFormat, first.code));
      return;
    }
  }
  if (existing.kind == karve::ExistingOutputKind::kDifferent && m_pWindow != nullptr) {
    const DlgString facts = Utf8ToUtf16(text::FileFacts(existing.size, existing.modified));
    const DlgString how =
        existing.size == info.ullTotalSize && !sums.present
            ? u" may differ from the file the index describes: the index holds no checksums to "
              u"compare it with."
            : u" differs from the file the index describes (" +
                  Utf8ToUtf16(text::ByteSize(info.ullTotalSize)) + u").";
    if (!m_pWindow->AskYesNo(kReplaceQuestion, output + u", " + facts + u"," + how)) return;
  }
  m_success = {karve::kRevertOkMessage,
               text::PathUtf16(info.strFilePath) + u": " +
                   Utf8ToUtf16(text::RevertOutcome(info.ullTotalSize, sums.present))};
  CommandProgress progress(*this, TitleFor(u"Revert", info.strFilePath));
  RevertFile(info, sums, &progress);
  m_success.reset();
}

void REdiriDaz::OnBnClickedSelectIndex() {
  if (m_pWindow == nullptr) return;
  const std::optional<DlgString> chosen = m_pWindow->RunFileChooser(kIndexFilter);
  if (chosen) TakeIndex(*chosen);
}

void REdiriDaz::TakeIndex(const DlgString& path) {
  m_strIndexPath = path;
  UpdateData(false);
}

void REdiriDaz::ShowMessageWithDetail(const DlgString& text, const DlgString& detail) {
  if (m_pWindow != nullptr) m_pWindow->ShowMessageBoxWithDetail(text, detail, MessageIcon::kNone);
}

void REdiriDaz::MessageBox(const DlgString& text) {
  if (m_pWindow != nullptr) m_pWindow->ShowMessageBox(text, MessageIcon::kNone);
}

void REdiriDaz::ShowMessage(const std::string& text) {
  // The engine's last word ends its progress window before the box appears.
  EndProgress();
  std::optional<karve::Status> failure = std::exchange(m_failure, std::nullopt);
  if (m_pWindow == nullptr) return;
  // A split read back from the medium says so after the same words.
  if (!failure && m_success && text.starts_with(m_success->first)) {
    // The command's own success: what was written, and where.
    m_pWindow->ShowMessageBoxWithDetail(Utf8ToUtf16(text), m_success->second, MessageIcon::kNone);
  } else if (failure) {
    m_pWindow->ShowMessageBoxWithDetail(
        Utf8ToUtf16(text),
        karve::text::FailureLineUtf16(failure->path(), platform::ErrorText(failure->code()),
                                      karve::FailureAccount(*failure)),
        MessageIcon::kNone);
  } else {
    MessageBox(Utf8ToUtf16(text));
  }
}

void REdiriDaz::NoteFailure(const karve::Status& detail) { m_failure = detail; }

void REdiriDaz::NoteRebuilt(const std::vector<std::int32_t>& parts) {
  // Beneath "Revert OK.": which parts came from the recovery files.
  if (m_success) m_success->second += u"\n" + Utf8ToUtf16(text::RebuiltOutcome(parts));
}

void REdiriDaz::ShowNothingChosen(const DlgString& detail) {
  // The code a missing file has, as the box always said; the line beneath
  // says what is missing.
  ShowMessageWithDetail(
      Utf8ToUtf16(karve::FormatCode(karve::kErrorCodeFormat, platform::ErrorFileNotFound())),
      detail);
}

int REdiriDaz::SplitFile(const karve::SplitInfo& info, karve::ProgressObserver* progress) {
  karve::SplitResult result;
  const karve::Status status =
      karve::SplitFile(info, progress, *m_fs, {}, karve::SplitOptions{}, &result);
  return karve::Report(*this, status, karve::SplitOkMessage(result.read_back));
}

int REdiriDaz::RevertFile(const karve::SplitInfo& info, const karve::IndexChecksums& sums,
                          karve::ProgressObserver* progress) {
  karve::RevertResult result;
  const karve::Status status =
      karve::RevertFile(info, sums, progress, *m_fs, {}, karve::RevertOptions{}, &result);
  return karve::ReportRevert(*this, status, result.rebuilt);
}

void REdiriDaz::ShowFailure(int code, const DlgString& path) {
  NoteFailure(karve::Status::Failure(code, ToPath(path), {}));
  ShowMessage(karve::FormatCode(karve::kErrorCodeFormat, code));
}

}  // namespace karve::app
