/*
 * Plans and produces every rotation of a tile by building each rotation amount from an earlier
 * one. createRotationDependencyMap fills per-amount parent, step and depth tables as a
 * breadth-first tree whose edges rotate by plus or minus a power of two. getAllRotationsOf must
 * run after it: it turns those tables into child lists and lets produceRotationTree rotate each
 * parent's result by one step.
 */
#include <cstdlib>
#include <iostream>

#include "hebase/CTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "math/bootstrap/seal/ParallelRotations.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

namespace vantelis {

void SealBootstrapUtils::createRotationDependencyMap()
{
  ScopedTimerSection section("createRotationDependencyMap");
  // Runs once: a filled rotationParent means the tables already exist.
  if (!rotationParent.empty())
    return;
  rotationParent.assign(numSlots, -1);
  rotationStep.assign(numSlots, -1);
  rotationDepth.assign(numSlots, -1);
  rotationParent[0] = 0;
  rotationStep[0] = 0;
  rotationDepth[0] = 0;
  int reached = 1;
  const int total = numSlots;
  // Breadth first: every amount of one level tries the steps +-2^j, and a
  // target already reached at the next level takes the smaller step.
  const auto visit = [&](int a, int t, int step, int level) {
    if (rotationParent[t] == -1) {
      rotationParent[t] = a;
      rotationStep[t] = step;
      rotationDepth[t] = level + 1;
      ++reached;
    } else if (std::abs(rotationStep[t]) > std::abs(step) &&
               rotationDepth[t] == level + 1) {
      rotationParent[t] = a;
      rotationStep[t] = step;
    }
  };
  // Example with numSlots 8: level 0 reaches 1, 7, 2, 6 and 4 from 0, and 4 keeps +4 because -4 is
  // no smaller. At level 1, amount 1 reaches 3 by +2 and 5 by +4. Then every amount is reached and
  // all loops stop, so no later candidate at that level is compared.
  for (int level = 0; reached < total; ++level) {
    for (int a = 0; a < numSlots && reached < total; ++a) {
      if (rotationDepth[a] != level)
        continue;
      for (int l = 1; l < numSlots && reached < total; l *= 2) {
        visit(a, (a + l) % numSlots, l, level);
        visit(a, ((a - l) % numSlots + numSlots) % numSlots, -l, level);
      }
    }
  }
}

void SealBootstrapUtils::getAllRotationsOf(const CTile& input,
                                           std::vector<CTile>& output) const
{
  ScopedTimerSection section("getAllRotationsOf");
  const bool verbose = config.verbose > VERBOSITY_NONE;
  if (verbose)
    std::cout << "getAllRotationsOf:" << std::endl;
  if (static_cast<int>(output.size()) < numSlots)
    output.resize(numSlots, CTile(he));
  // Children are listed per parent once, so a worker does not scan all
  // amounts for every rotation it finishes.
  std::vector<std::vector<int>> children(numSlots);
  // Reads rotationParent for every amount, so the tables must already be built.
  for (int i = 1; i < numSlots; ++i)
    children[rotationParent[i]].push_back(i);
  produceRotationTree(
      numSlots,
      [&](int b) {
        // Amounts whose parent is 0 are rotated straight from input by their own amount. Others
        // copy the parent's finished rotation, so p must be produced before b.
        const int p = rotationParent[b];
        if (p == 0) {
          output[b] = input;
          output[b].rotate(b);
        } else {
          output[b] = output[p];
          output[b].rotate(rotationStep[b]);
        }
      },
      [&](int b) { return children[b]; }, verbose);
  if (verbose)
    std::cout << std::endl << "done creating rotations" << std::endl;
}

} // namespace vantelis
