// velantrisk-seed: makes the shipped tables from the text files of the repository.
//
//   velantrisk-seed <data folder> <output folder>
//
// Exit status 0 when every table was made, 1 for a bad data file or a table the engine refused
// (the message names the file and line), 2 for wrong arguments.
#include <exception>
#include <iostream>

#include "tools/seed/ShippedTables.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: velantrisk-seed <data folder> <output folder>\n";
        return 2;
    }
    try {
        tools::seed::MakeShippedTables(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "velantrisk-seed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
