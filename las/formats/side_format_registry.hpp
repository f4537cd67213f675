// Hands the readers and writers of this folder to the factories of las/io.
// Whoever links both libraries calls it once before parsing options (the
// tool's and indexer's main, the tests' main).
#pragma once

void register_side_formats();
