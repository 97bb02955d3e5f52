#include "support/memory_secure_store.h"
