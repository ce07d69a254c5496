// dorvan-gateway --install-service, --service and --uninstall-service: the
// command lines around gateway_page/service/service_install.h.
#pragma once

namespace dorvan::gateway {

// argv[first] is the command; answers the exit status (2: usage).
int ServiceCommand(int argc, char** argv, int first);

}  // namespace dorvan::gateway
