// Owners of the sd-bus objects a call hands back: an error and a message, freed when they go.
#pragma once

#include <systemd/sd-bus.h>

#include <cstring>
#include <string>

namespace airhop::platform::dbus {

struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&e); }
  // The bus's message for the failure, else the text of the error number `r` (negative).
  std::string Text(int r) const { return e.message ? e.message : std::strerror(-r); }
};

struct BusMessage {
  sd_bus_message* m = nullptr;
  BusMessage() = default;
  BusMessage(const BusMessage&) = delete;
  BusMessage& operator=(const BusMessage&) = delete;
  ~BusMessage() { sd_bus_message_unref(m); }
};

}  // namespace airhop::platform::dbus
