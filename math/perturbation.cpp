// The optional perturbation table: the first 524,288 bytes of "turbulen.bin", loaded on
// request into an engine-heap block and exposed through iPerturbationTable.
#include <zor/file.h>
#include <zor/heap.h>
#include <zor/zmath.h>

namespace {
const unsigned kTableBytes = 0x80000;
}

int* iPerturbationTable = nullptr;

signed char enablePerturbation() {
    if (iPerturbationTable) return ZOR_TRUE;
    // Mode 1 tries the name in the current folder first, then along the search path.
    ZORDiskFile file;
    if (!file.open("turbulen.bin", 1)) return ZOR_FALSE;
    iPerturbationTable = static_cast<int*>(ZORMEMTmp::Malloc(kTableBytes));
    if (!iPerturbationTable) {
        file.close();
        return ZOR_FALSE;
    }
    if (file.read(iPerturbationTable, kTableBytes, 1) == 1) {
        file.close();
        return ZOR_TRUE;
    }
    // Too short: the table stays disabled.
    ZORMEMTmp::Free(iPerturbationTable);
    iPerturbationTable = nullptr;
    file.close();
    return ZOR_FALSE;
}

void disablePerturbation() {
    if (!iPerturbationTable) return;
    ZORMEMTmp::Free(iPerturbationTable);
    iPerturbationTable = nullptr;
}
