// One run of the ripper after the options are known.
#pragma once

void RunSession();
void ShutdownSession();
