export type DateInput = Date | number | string;

export interface LocaleFormatters {
  formatDate: (value: DateInput, style?: string) => string;
  formatTime: (value: DateInput, style?: string) => string;
  formatNumber: (value: number, style?: string) => string;
  formatRelativeTime: (value: DateInput) => string;
}

const dateStyles: Record<string, Intl.DateTimeFormatOptions> = {
  short: { year: '2-digit', month: 'numeric', day: 'numeric' },
  medium: { year: 'numeric', month: 'short', day: 'numeric' },
  long: { year: 'numeric', month: 'long', day: 'numeric' },
};

const timeStyles: Record<string, Intl.DateTimeFormatOptions> = {
  medium: { hour: 'numeric', minute: 'numeric', second: 'numeric' },
  short: { hour: 'numeric', minute: 'numeric' },
};

const numberStyles: Record<string, Intl.NumberFormatOptions> = {
  percent: { style: 'percent' },
  compact: { notation: 'compact' },
};

// The first row whose limit the distance stays below picks the unit.
const relativeUnits: { below: number; unit: Intl.RelativeTimeFormatUnit; length: number }[] = [
  { below: 60_000, unit: 'second', length: 1_000 },
  { below: 3_600_000, unit: 'minute', length: 60_000 },
  { below: 86_400_000, unit: 'hour', length: 3_600_000 },
  { below: 604_800_000, unit: 'day', length: 86_400_000 },
  { below: 2_592_000_000, unit: 'week', length: 604_800_000 },
  { below: 31_536_000_000, unit: 'month', length: 2_592_000_000 },
  { below: Infinity, unit: 'year', length: 31_536_000_000 },
];

function validDate(value: DateInput): Date | undefined {
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

export function localeFormatters(locale: string): LocaleFormatters {
  return {
    formatDate(value, style = 'medium') {
      const date = validDate(value);
      if (!date) return String(value);
      return new Intl.DateTimeFormat(locale, Object.hasOwn(dateStyles, style) ? dateStyles[style] : {}).format(date);
    },
    formatTime(value, style = 'short') {
      const date = validDate(value);
      if (!date) return String(value);
      return new Intl.DateTimeFormat(locale, style === 'medium' ? timeStyles.medium : timeStyles.short).format(date);
    },
    formatNumber(value, style = 'decimal') {
      return new Intl.NumberFormat(locale, Object.hasOwn(numberStyles, style) ? numberStyles[style] : {}).format(value);
    },
    formatRelativeTime(value) {
      const date = validDate(value);
      if (!date) return String(value);
      const distance = date.getTime() - Date.now();
      const magnitude = Math.abs(distance);
      const row = relativeUnits.find((candidate) => magnitude < candidate.below) ?? relativeUnits[relativeUnits.length - 1]!;
      // Math.round sends halves up: 2.5 gives 3, -2.5 gives -2.
      const amount = Math.round(distance / row.length);
      return new Intl.RelativeTimeFormat(locale, { numeric: 'auto' }).format(amount, row.unit);
    },
  };
}
