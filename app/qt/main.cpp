#include "app/qt/dizize_dov.h"

int main(int argc, char** argv) { return karve::qt::KarveMain(argc, argv); }
