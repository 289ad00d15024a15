/*
 * Reads the line on a worker thread and joins it at once, so the caller stays blocked until the
 * read returns.
 */
#include "cli/pause.h"

#include <thread>

#include "base/console.h"
#include "cli/messages.h"

namespace tessaline {

int WaitForEnterAsync(int exit_code) {
  Console& console = Console::Standard();
  console.WriteLine(messages::kPause);
  std::thread reader([&console] { console.ReadLine(); });
  reader.join();
  return exit_code;
}

}  // namespace tessaline
