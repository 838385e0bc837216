/*
 * Hands control to the application and returns its result as exit code.
 */
#include "app/run.hpp"

int main() { return quorvane::app::run(); }
