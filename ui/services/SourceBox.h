#pragma once
// The Source box reads its text as a list of folders: what it takes as one folder, for
// the folder dialog and for a folder dropped onto the box alike.
#include <string>
#include <string_view>

namespace zorvex {

/// Why Source, which reads its text as a list of folders (separated by ";", each trimmed of
/// blanks and control characters and perhaps led by "<" or ">"), would not read `folder` as
/// this one folder: the end of "its name ..."; empty when it would.
std::u16string SourceBoxRefusal(std::u16string_view folder);

}  // namespace zorvex
