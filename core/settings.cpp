// The process-wide settings record.
#include "core/settings.h"

ExtractorSettings g_Settings;
