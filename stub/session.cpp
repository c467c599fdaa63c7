// The process-wide session record.
#include "stub/session.h"

Session g_Session;
