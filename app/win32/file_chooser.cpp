/*
 * Turns the logic's filter string into specs the system's dialogs accept, then asks the user for
 * one file to open. The item chooser runs first, inside a COM apartment, and ends in a path, a
 * cancel or a failure; only a failure leads on to the classic chooser.
 */
#include "app/win32/file_chooser.h"

#include <commdlg.h>
#include <objbase.h>
#include <shobjidl.h>

#include "app/file_filter.h"
#include "app/win32/com_apartment.h"
#include "app/win32/com_ptr.h"
#include "app/win32/wide_string.h"

namespace karve::win32 {

namespace {

// The newer chooser; nothing when it cannot be made at all, so the older one
// can stand in. `cancelled` tells a cancel from a failure.
std::optional<std::wstring> RunItemChooser(HWND owner, const std::vector<FilterSpec>& filter,
                                           bool* cancelled) {
  *cancelled = false;
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog))))
    return std::nullopt;
  std::vector<COMDLG_FILTERSPEC> specs;
  // Each spec only points into the strings of `filter`, so that vector must stay unchanged while
  // the dialog uses them.
  for (const FilterSpec& f : filter) specs.push_back({f.text.c_str(), f.patterns.c_str()});
  if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // A typed name is taken as it is, even in a folder that is not there yet.
  dialog->SetOptions((options | FOS_FORCEFILESYSTEM) & ~(FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST));
  const HRESULT shown = dialog->Show(owner);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    *cancelled = true;
    return std::nullopt;
  }
  if (FAILED(shown)) return std::nullopt;
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(&item))) return std::nullopt;
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
  std::wstring result(path);
  ::CoTaskMemFree(path);
  return result;
}

std::optional<std::wstring> RunClassicChooser(HWND owner, const std::vector<FilterSpec>& filter) {
  std::wstring pairs;  // "text\0patterns\0...\0\0"
  for (const FilterSpec& f : filter) {
    pairs += f.text;
    pairs.push_back(L'\0');
    pairs += f.patterns;
    pairs.push_back(L'\0');
  }
  pairs.push_back(L'\0');
  // Room for 32767 characters and the terminator. The call also reads this buffer as the initial
  // name, so it must start with a null.
  std::wstring file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.empty() ? nullptr : pairs.c_str();
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameW(&ofn)) return std::nullopt;
  // Cuts at the first null; without this the path would carry the rest of the buffer.
  file.resize(wcslen(file.c_str()));
  return file;
}

}  // namespace

std::vector<FilterSpec> SystemFilter(const app::DlgString& filter) {
  std::vector<FilterSpec> out;
  for (const app::FileFilter& f : app::ParseFileFilter(filter)) {
    FilterSpec entry{Wide(f.text), {}};
    for (const app::DlgString& pattern : f.patterns) {
      // The separator goes before every pattern but the first: a and b give "a;b".
      if (!entry.patterns.empty()) entry.patterns += L';';
      entry.patterns += Wide(pattern);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::wstring> RunSystemFileChooser(HWND owner,
                                                 const std::vector<FilterSpec>& filter) {
  std::optional<std::wstring> path;
  {
    // The block ends the apartment's lifetime before the classic chooser runs; the item chooser's
    // interface pointers, locals of its function, are released earlier still.
    ComApartment com;
    bool cancelled = false;
    path = RunItemChooser(owner, filter, &cancelled);
    // A cancel has to leave here, or the empty path would bring up a second chooser.
    if (cancelled) return std::nullopt;
  }
  if (!path) path = RunClassicChooser(owner, filter);
  return path;
}

}  // namespace karve::win32
