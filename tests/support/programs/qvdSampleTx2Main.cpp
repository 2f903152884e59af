// qvd-sample-tx2: prints the authority's sample document as the TX2 text a host hands to the component, so
// that the main job starts from TX2 as a host does.
#include <iostream>

#include "qvdDatasetSample.h"

int main(int argc, char** argv) {
  try {
    std::cout << qvd::dataset::test::TSampleSteps().Tx2(argc > 1 ? argv[1] : "1");
  } catch (const std::exception& e) {
    std::cerr << "qvd-sample-tx2: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
