// CPU seconds (user and system) this process has used so far.
#pragma once

double processCpuSeconds();
