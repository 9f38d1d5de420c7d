#pragma once

namespace kalvex::wire {

// The far end of a connection: reads requests from `in` and answers on `out` until `in`
// ends, then removes what it was writing. Everything it reads or writes lies below the root
// that the client's hello names. Returns the process's exit status: 0 when the client hung
// up, else 1 (a protocol error, said on standard error).
int Serve(int in, int out);

}  // namespace kalvex::wire
