#pragma once

#include <string>

// The command line of shop-sandbox.
struct Options
{
    std::string host = "127.0.0.1";
    int port = 8421;
    // Empty: defaultDatabasePath().
    std::string database;
    bool help = false;
    // Set when the command line cannot be used; says why.
    std::string error;

    static Options parse(int argc, char **argv);
    static std::string usage();
};

// shop.sqlite3 in a folder of the user's data folder
// ($XDG_DATA_HOME or ~/.local/share; %LOCALAPPDATA% on Windows).
std::string defaultDatabasePath();
