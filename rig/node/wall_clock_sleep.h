// The OS's part of a wait for a wall-clock time: how to sleep towards it,
// and how long before it a sleep is no longer trusted and the wait spins.
// A rig's nodes all reach a shot's time at once, and on a machine that runs
// many of them (the simulation) every core spent spinning is taken from
// another node's release, so the spin is as short as the OS allows.
#pragma once

namespace quenby::rig::node {

// How long before the time the wait stops sleeping and spins.
double SpinLeadMs();

// Sleeps until `wallMs` by the wall clock, or for `sliceMs` at most,
// whichever comes first; it may return early (a signal).
void SleepTowards(double wallMs, double sliceMs);

}  // namespace quenby::rig::node
