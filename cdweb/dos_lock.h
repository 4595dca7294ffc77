// The DOS layer and its callers were written for one thread: the server's
// threads take this lock around every call into it (path translation, file
// status, streams, the request append). Calls are short; nobody sleeps
// while holding it.
#pragma once

#include <mutex>

std::mutex& dos_lock();
