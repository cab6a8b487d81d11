// The dialog over SSH: a layer (stream_layer.h) that logs in to the switch
// over the TCP connection and carries the dialog in a terminal's shell
// channel. Before any byte of the login: the credential is read and
// checked; the host key is checked against the known-hosts file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ssh_settings.h"
#include "platform/stream_layer.h"

namespace vinv {

// The layer for the switch at host:port.
std::unique_ptr<StreamLayer> MakeSshChannel(const std::string& host, std::uint16_t port,
                                            const SshSettings& settings);

}  // namespace vinv
