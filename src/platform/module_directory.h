// SPDX-License-Identifier: Apache-2.0
// Where the library file itself lives (not the host's program), and reading the files beside it.
//
// Paths are kept as the operating system gives them: on POSIX the bytes of the name, whatever the
// environment's code set makes of them, so that a directory whose name is not valid text there is
// still found; on Windows UTF-16. std::filesystem::path holds either without conversion.
//
// Threads: any thread may call every function here; nothing is shared between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

using NativePath = std::filesystem::path;

// Directory of the loaded module that contains `addressInModule` (any function or object of that
// module), as the system names it, without a trailing separator. Empty when the module cannot be
// found.
NativePath ModuleDirectoryPath(const void* addressInModule);

// Directory of the module that contains this library, as ModuleDirectoryPath gives it.
NativePath LibraryDirectoryPath();

// ModuleDirectoryPath as text, for messages: converted with the system code set (see
// text_conversion.h), so empty also when the name is not valid text there.
std::u16string ModuleDirectory(const void* addressInModule);

// The file `name` inside `directory`, with the system's separator between them. `name` is converted
// as WideToSystemCodePage converts file names; `directory` is kept as it is. Empty when either is
// empty.
NativePath JoinFileName(const NativePath& directory, std::u16string_view name);

// The first bytes of the regular file at `path`, at most `maxBytes` of them (fewer for a shorter
// file). Nothing when no regular file is there (missing, a directory, a FIFO or a device: none of
// these is opened in a way that could block), or it cannot be opened or read.
std::optional<std::vector<uint8_t>> ReadFileHead(const NativePath& path, size_t maxBytes);

}  // namespace velmora::platform
