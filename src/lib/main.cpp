// The process entry of the desktop application.
#include "lib/run.hpp"

namespace tarnel {

[[noreturn]] void app_main() { run(); }

int process_main() { app_main(); }

}  // namespace tarnel

int main() { return tarnel::process_main(); }
