// volscribe: builds the catalogue (.dat and .idx) of the CD-ROMs listed in
// cdrom.cfg in the current directory.
#include "volscribe/volscribe_run.h"

int main(int argc, char** argv) { return volscribe_run(argc, argv); }
