// The goal page the shell shows for `goal:<id>`.
export { default } from './goalDetail/GoalDetail';
export type { GoalDetailProps } from './goalDetail/GoalDetail';
