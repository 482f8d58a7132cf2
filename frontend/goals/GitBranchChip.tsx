// Stand-in until the git branch chip arrives; the status rail draws it as its last chip.
export function GitBranchChip() {
  return null;
}
