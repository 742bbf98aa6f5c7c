// On Windows the box is the system's own, shown by the program itself: a request to end while it
// is up is answered by the second one, which ends the process and the box with it.
#include "platform/host/host.h"
#include "platform/host/message_dialog.h"
#include "platform/os/os.h"

namespace host {

int ShowMessageDialog(const char* title, const char* text, uint64_t) {
    if (TerminationRequested())
        return 0;
    return os::SystemMessageBox(title, text) ? 1 : 0;
}

}  // namespace host
