// Preloaded into the program by tests: starts a thread at load time, before main, with every
// signal open, as some system libraries do when they are loaded.
#include <pthread.h>
#include <unistd.h>

namespace {

void *stray(void *) {
    pthread_setname_np(pthread_self(), "stray");
    for (;;)
        pause();
    return nullptr;
}

__attribute__((constructor)) void start_stray() {
    pthread_t t;
    if (pthread_create(&t, nullptr, stray, nullptr) == 0)
        pthread_detach(t);
}

} // namespace
