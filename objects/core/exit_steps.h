// Work that families leave for the end of the process ("(exit)"): stopping
// the video process, ending children that were left running. Steps may run more than once and
// run in the order they were added, within their phase.
#pragma once

namespace ExitSteps {

enum class Phase {
    BeforeObjectsGo,  // after the audio closed and the download cache emptied
    AfterObjectsGo,   // after every object was deleted
};

void add(Phase phase, void (*step)());
void run(Phase phase);

}  // namespace ExitSteps
