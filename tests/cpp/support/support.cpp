// Shared test helpers live beside this file; this unit keeps the library non-empty.
namespace korvane_test_support {
int anchor = 0;
}
