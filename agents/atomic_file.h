#pragma once

#include <string_view>

namespace tessaline {

/// Replaces the file at `path` whole with `text` (UTF-8, no byte-order mark,
/// invalid sequences as U+FFFD), so that a reader sees either the old bytes or
/// the new ones. Creates the file's folder and the folders above it, writes a
/// temporary file "<path>.tmp-<32 hex digits>" beside it, copies the previous
/// file (a link followed) to "<path>.bak.tmp-<32 hex digits>" and renames that
/// over "<path>.bak" (a link replaced), so that the ".bak" copy is always a
/// whole earlier version, then renames the temporary file over the target (a
/// link replaced). With `owner_only` the temporary file, the ".bak" copy and
/// the target are readable and writable by the owner only from their creation,
/// and the target ends exactly 0600; otherwise the target is a new file of mode
/// 0666 less the umask and the ".bak" copy takes the previous file's permission
/// bits. A path without a folder part fails before anything is written. Stops
/// at the first failure and leaves what it made, the temporary file included,
/// but not a copy that failed part of the way.
void AtomicWriteAsync(std::string_view path, std::string_view text, bool owner_only);

}  // namespace tessaline
