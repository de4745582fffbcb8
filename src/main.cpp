/*
 * Passes the command line to runApplication and returns its result as the exit code.
 */
#include "ui.h"

int main(int argc, char** argv)
{
    return qv::runApplication(argc, argv);
}
