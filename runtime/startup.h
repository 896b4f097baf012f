// What runs before the program's own logic.
#pragma once

/// Needs to run first, once. Leaves no code pending, the fault handler
/// watching the thread, standard output ready and its closing installed as
/// the end procedure.
void StartProgram();
