#pragma once

namespace tessaline {

/// Writes "Press Enter to exit.", waits for one line of input (or its end) read
/// on a worker thread, and returns `exit_code` unchanged.
int WaitForEnterAsync(int exit_code);

}  // namespace tessaline
