// Which of the fourteen greetings the dashboard shows: the rows that suit the time of day, picked
// by the day of the year, so the line changes daily and between morning, afternoon and evening.

export type TimeOfDay = 'morning' | 'afternoon' | 'evening';

export type IllustrationName =
  | 'boat'
  | 'crane'
  | 'rocket'
  | 'parachute'
  | 'controlPanel'
  | 'terminal'
  | 'radar'
  | 'monitor'
  | 'morningSun'
  | 'sunAndCloud'
  | 'moonAndStars'
  | 'baton'
  | 'pipeline'
  | 'nodeNetwork';

export interface GreetingRow {
  text: string;
  timeOfDay: TimeOfDay | 'any';
  illustration: IllustrationName;
}

/** In this order: the pick counts positions in it. */
export const greetingRows: readonly GreetingRow[] = [
  { text: 'Rise and ship', timeOfDay: 'morning', illustration: 'boat' },
  { text: 'Time to build', timeOfDay: 'any', illustration: 'crane' },
  { text: 'Launch sequence initiated', timeOfDay: 'any', illustration: 'rocket' },
  { text: 'Ready to deploy', timeOfDay: 'any', illustration: 'parachute' },
  { text: 'All systems go', timeOfDay: 'any', illustration: 'controlPanel' },
  { text: 'Code awaits', timeOfDay: 'any', illustration: 'terminal' },
  { text: 'Agents standing by', timeOfDay: 'any', illustration: 'radar' },
  { text: 'Mission control online', timeOfDay: 'any', illustration: 'monitor' },
  { text: 'Good morning', timeOfDay: 'morning', illustration: 'morningSun' },
  { text: 'Good afternoon', timeOfDay: 'afternoon', illustration: 'sunAndCloud' },
  { text: 'Good evening', timeOfDay: 'evening', illustration: 'moonAndStars' },
  { text: "Let's orchestrate", timeOfDay: 'any', illustration: 'baton' },
  { text: 'Pipeline primed', timeOfDay: 'any', illustration: 'pipeline' },
  { text: 'Fleet assembled', timeOfDay: 'any', illustration: 'nodeNetwork' },
];

export function timeOfDayAt(hour: number): TimeOfDay {
  if (hour >= 5 && hour <= 11) return 'morning';
  if (hour >= 12 && hour <= 17) return 'afternoon';
  return 'evening';
}

const dayMs = 86_400_000;

/** 1 on 1 January, counted from local midnight at the start of the previous 31 December. */
export function dayOfYear(now: Date): number {
  const start = new Date(now.getFullYear() - 1, 11, 31);
  return Math.floor((now.getTime() - start.getTime()) / dayMs);
}

export function chooseGreeting(now: Date): GreetingRow {
  const timeOfDay = timeOfDayAt(now.getHours());
  const candidates = greetingRows.filter((row) => row.timeOfDay === 'any' || row.timeOfDay === timeOfDay);
  return candidates[dayOfYear(now) % candidates.length]!;
}
