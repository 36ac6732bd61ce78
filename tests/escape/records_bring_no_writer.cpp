// Must not compile: the records' header describes them to the formatter and brings nothing of
// standard output with it, so the writer is unknown here.
#include "escape/records.h"

void writeWithoutIncludingTheWriter() { platform::writeToStdout("x"); }
