// A watchdog on the driver's calls: the entry point, every SMI and every service call made in
// SMM must return within a time limit of real time (virtual time cannot tell a driver that
// loops forever). One that does not ends the run as a driver fault: one line saying where the
// driver was (the image offset and the nearest symbol, or the linked driver's function), then
// exit kImageFaultExitStatus. Off until SetDriverTimeout names a limit; the tool sets one.
#pragma once

namespace orvik::emu {

// Seconds a call may take; 0 turns the watchdog off. The first non-zero call starts the
// watchdog's thread.
void SetDriverTimeout(unsigned seconds);
unsigned DriverTimeout();

// Brackets the outermost call into the driver (the emulator's SMM scopes call it).
void NoteDriverCall(bool entering);

}  // namespace orvik::emu
