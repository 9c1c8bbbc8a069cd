#include "platform/platform.h"

int main(int, char**) {
  platform::install_fault_handlers();
  platform::write_all(2, "quorel: commands are not built yet\n");
  return 1;
}
