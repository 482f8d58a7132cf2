// What the running panel says while an agent has printed nothing yet: a theme picked by the day
// and the hour, whose phrases take turns; and the activity a newest output chunk shows.

export const waitingPhraseThemes = {
  ship: ['Charting course...', 'Setting sail...', 'Navigating...', 'Anchors aweigh...', 'Checking the compass...', 'Riding the current...', 'Reading the charts...', 'Trimming the sails...', 'Scanning the horizon...', 'Running with the wind...'],
  build: ['Laying foundations...', 'Raising beams...', 'Measuring twice...', 'Pouring concrete...', 'Wiring up...', 'Framing the structure...', 'Checking the blueprint...', 'Sourcing materials...', 'Fitting the joints...', 'Leveling the deck...'],
  launch: ['Counting down...', 'Fueling up...', 'Running diagnostics...', 'Pre-flight check...', 'Ignition sequence...', 'Clearing the tower...', 'T-minus and counting...', 'Pressurizing tanks...', 'Guidance system armed...', 'All stations ready...'],
  deploy: ['Packing the payload...', 'Checking the chute...', 'Confirming coordinates...', 'Green light...', 'Dropping in...', 'Deploying assets...', 'Securing the package...', 'Target acquired...', 'Descent in progress...'],
  systems: ['Running checks...', 'All gauges nominal...', 'Calibrating...', 'Systems warming up...', 'Syncing clocks...', 'Initializing modules...', 'Handshake in progress...', 'Diagnostics running...', 'Polling subsystems...', 'Clock synchronized...'],
  code: ['Parsing tokens...', 'Traversing the AST...', 'Compiling thoughts...', 'Resolving imports...', 'Linking modules...', 'Type-checking...', 'Walking the tree...', 'Binding symbols...', 'Evaluating expressions...', 'Emitting output...'],
  radar: ['Scanning frequencies...', 'Sweeping the field...', 'Locking signal...', 'Tracking target...', 'Ping received...', 'Rotating antenna...', 'Signal processing...', 'Blip detected...', 'Range confirmed...', 'Bearing acquired...'],
  control: ['Tuning in...', 'Adjusting frequency...', 'Reading telemetry...', 'Monitoring channels...', 'Signal acquired...', 'Uplink established...', 'Copy that...', 'Holding steady...', 'Nominal trajectory...', 'Ground control ready...'],
  morning: ['Brewing thoughts...', 'Warming up...', 'Rising to the task...', 'Dawn processing...', 'First light...', 'Morning sequence...', 'Getting up to speed...', 'Early run...'],
  afternoon: ['Steady pace...', 'Cruising...', 'In the flow...', 'Midday processing...', 'Staying on course...', 'Momentum building...', 'Pushing through...', 'Holding cadence...'],
  evening: ['Night shift online...', 'Under the stars...', 'Moonlit processing...', 'Quiet focus...', 'Running late...', 'Burning midnight oil...', 'Deep focus mode...', 'Still at it...'],
  orchestrate: ['Raising the baton...', 'Cueing the section...', 'Finding the tempo...', 'Harmonizing...', 'Setting the key...', 'Downbeat incoming...', 'Conducting...', 'Tuning the ensemble...', 'Marking the score...'],
  pipeline: ['Flowing through...', 'Next stage...', 'Processing upstream...', 'Piping data...', 'Buffering...', 'Stage transition...', 'Queue draining...', 'Flushing the pipe...', 'Building the graph...', 'Checkpoint reached...'],
  fleet: ['Assembling nodes...', 'Distributing work...', 'Syncing fleet...', 'Coordinating agents...', 'Spinning up workers...', 'Broadcasting task...', 'Awaiting handshake...', 'Collecting results...', 'Rebalancing load...', 'All nodes ready...'],
} as const satisfies Record<string, readonly string[]>;

export type WaitingTheme = keyof typeof waitingPhraseThemes;
type TimeOfDay = 'morning' | 'afternoon' | 'evening';

export const greetingThemes: ReadonlyArray<{ greeting: string; time: TimeOfDay | 'any'; theme: WaitingTheme }> = [
  { greeting: 'Rise and ship', time: 'morning', theme: 'ship' },
  { greeting: 'Time to build', time: 'any', theme: 'build' },
  { greeting: 'Launch sequence initiated', time: 'any', theme: 'launch' },
  { greeting: 'Ready to deploy', time: 'any', theme: 'deploy' },
  { greeting: 'All systems go', time: 'any', theme: 'systems' },
  { greeting: 'Code awaits', time: 'any', theme: 'code' },
  { greeting: 'Agents standing by', time: 'any', theme: 'radar' },
  { greeting: 'Mission control online', time: 'any', theme: 'control' },
  { greeting: 'Good morning', time: 'morning', theme: 'morning' },
  { greeting: 'Good afternoon', time: 'afternoon', theme: 'afternoon' },
  { greeting: 'Good evening', time: 'evening', theme: 'evening' },
  { greeting: "Let's orchestrate", time: 'any', theme: 'orchestrate' },
  { greeting: 'Pipeline primed', time: 'any', theme: 'pipeline' },
  { greeting: 'Fleet assembled', time: 'any', theme: 'fleet' },
];

const dayMs = 86_400_000;

function timeOfDay(hour: number): TimeOfDay {
  if (hour >= 5 && hour < 12) return 'morning';
  if (hour >= 12 && hour < 17) return 'afternoon';
  return 'evening';
}

/** The theme of the greeting that the local date and hour pick; `systems` if anything fails. */
export function themeOfTheDay(now: Date = new Date()): WaitingTheme {
  try {
    const time = timeOfDay(now.getHours());
    const kept = greetingThemes.filter((row) => row.time === 'any' || row.time === time);
    // Counted on calendar dates, so a daylight-saving change does not move the day.
    const day = Math.round(
      (Date.UTC(now.getFullYear(), now.getMonth(), now.getDate()) - Date.UTC(now.getFullYear() - 1, 11, 31)) / dayMs,
    );
    const row = kept[day % kept.length];
    return row && row.theme in waitingPhraseThemes ? row.theme : 'systems';
  } catch {
    return 'systems';
  }
}

export function waitingPhrase(theme: WaitingTheme, index: number): string {
  const phrases: readonly string[] = waitingPhraseThemes[theme] ?? waitingPhraseThemes.systems;
  return phrases[index % phrases.length] as string;
}

// A chunk shows an activity when any of its patterns matches; the first activity wins.
const activityRules: ReadonlyArray<{ phrase: string; patterns: RegExp[] }> = [
  { phrase: 'Reasoning...', patterns: [/<thinking>/i, /\breasoning\b/i] },
  { phrase: 'Searching the web...', patterns: [/\b(?:websearch|web_search)\b/i] },
  { phrase: 'Reading files...', patterns: [/\bRead\s*\(/, /reading file/i] },
  { phrase: 'Writing code...', patterns: [/\b(?:Write|Edit)\s*\(/, /writing file/i] },
  { phrase: 'Running command...', patterns: [/\bBash\s*\(/, /\bexec(?:ute)?\b/i, /running command/i] },
  { phrase: 'Searching codebase...', patterns: [/\b(?:Grep|Glob)\s*\(/, /searching/i] },
  { phrase: 'Fetching data...', patterns: [/\bfetch\s*\(/, /fetching/i] },
];

/** The activity a chunk of output shows, or null when it shows none. */
export function activityPhrase(chunk: string): string | null {
  if (!chunk) return null;
  return activityRules.find((rule) => rule.patterns.some((pattern) => pattern.test(chunk)))?.phrase ?? null;
}
