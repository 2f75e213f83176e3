// The pack helper's kill switch: counts the file changes the process makes and dies at a chosen one.
#pragma once

namespace packkill {

// 0: never. N: the process kills itself with SIGKILL just before its N-th file change.
void SetKillPoint(long change);
long ChangeCount();

}  // namespace packkill
