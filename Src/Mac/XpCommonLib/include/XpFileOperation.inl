#pragma once

// The container templates of XpFileOperation.h.
#include "XpPathUtil.h"

namespace XpFileOperation {

namespace detail {
template <class Container, class One, class Folder>
XpErr eachInto(const Container& items, const XpStringT<char>& dir, bool useUI, IXpFileOpProgressObserver* observer,
               One one, Folder folder) {
  if (useUI) {
    std::vector<XpStringT<char>> paths;
    for (const auto& item : items) paths.push_back(XpStringT<char>(item));
    return folder(paths, dir);
  }
  for (const auto& item : items) {
    const XpStringT<char> path(item);
    XpErr err = one(path, XpPathUtil::Concatenate(dir, XpPathUtil::GetFileFullName(path)), false, observer);
    if (err != xperrOk) return err;
  }
  return xperrOk;
}
}  // namespace detail

template <class Container>
XpErr CopyFiles(const Container& items, const XpStringT<char>& dir, bool useUI, IXpFileOpProgressObserver* observer) {
  return detail::eachInto(items, dir, useUI, observer,
                          [](const XpStringT<char>& s, const XpStringT<char>& d, bool ui,
                             IXpFileOpProgressObserver* o) { return CopyFile(s, d, ui, o); },
                          [](const std::vector<XpStringT<char>>& p, const XpStringT<char>& d) { return copyFiles(p, d); });
}

template <class Container>
XpErr MoveFiles(const Container& items, const XpStringT<char>& dir, bool useUI, IXpFileOpProgressObserver* observer) {
  return detail::eachInto(items, dir, useUI, observer,
                          [](const XpStringT<char>& s, const XpStringT<char>& d, bool ui,
                             IXpFileOpProgressObserver* o) { return MoveFile(s, d, ui, o); },
                          [](const std::vector<XpStringT<char>>& p, const XpStringT<char>& d) { return moveFiles(p, d); });
}

}  // namespace XpFileOperation
