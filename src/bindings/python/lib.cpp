#include <pybind11/pybind11.h>

PYBIND11_MODULE(korvane, m) {
    m.doc() = "korvane: write a crypto-trading strategy in Python and run it on history or live.";
}
