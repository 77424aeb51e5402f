// The desktop executable: reads no argument and no variable beyond the logger's two.
#include "lib/run.h"

int main() {
  morv::run();
}
