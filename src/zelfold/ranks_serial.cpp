// ranks_serial.cpp: zelfold's ranks: a single process, which shares with no one.
#include "ranks.h"

namespace fold {

Ranks startRanks(int*, char***)
{
    Ranks ranks;
    ranks.share = [](long n) { return n; };
    ranks.agree = [](bool succeeded) { return succeeded; };
    return ranks;
}

}  // namespace fold
