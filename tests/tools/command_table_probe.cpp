// Prints the studio's command table, one row a line: name, "sync" or "async", and "built" or
// "unbuilt" (a row whose command answers that it is not implemented yet), tab-separated.
#include "app/dispatch.hpp"

#include <cstdio>

int main() {
    for (const auto &e : zorvi::app::command_set())
        std::printf("%.*s\t%s\t%s\n", static_cast<int>(e.name.size()), e.name.data(),
                    e.async ? "async" : "sync", e.handler ? "built" : "unbuilt");
    return 0;
}
