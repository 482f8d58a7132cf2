import { lazy } from 'react';

// Each is a module of its own, fetched the first time it is drawn.
export const Dashboard = lazy(() => import('../goals/Dashboard'));
export const LearnPanel = lazy(() => import('../missions/LearnPanel'));
