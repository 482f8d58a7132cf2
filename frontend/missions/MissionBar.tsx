// The bar shows itself only while the mission store says it is open; until the mission views are
// built nothing opens it, so it draws nothing.
export default function MissionBar() {
  return null;
}
