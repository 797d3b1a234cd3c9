/*
 * Without WebKit compiled in, opening a window fails with a fixed message.
 */
#include "shell/native_window.hpp"

#ifndef ZORVI_HAVE_WEBKIT
namespace zorvi::shell {

Result<std::unique_ptr<NativeWindow>> open_native_window(WindowOptions, WindowEvents) {
    return fail("this build has no window");
}

} // namespace zorvi::shell
#endif
