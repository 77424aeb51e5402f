// The desktop executable: reads no argument; its environment through the logger, GLib and GTK.
#include "lib/run.h"

int main() {
  morv::run();
}
