-- Aggregates and their column names; one grouped row.
SELECT COUNT(*), COUNT(Descricao), MIN(CodCategoria), MAX(Categoria) FROM Categorias;
SELECT SUM(Ordem), AVG(Ordem), STDDEV(Ordem), RUNSUM(Ordem), SUM(Ordem * 2) AS Dobro FROM Premiacoes;
SELECT SUM(Ordem) * 2, MAX(Ordem) - MIN(Ordem), COUNT(*) + 1 FROM Premiacoes;
-- No qualifying row: COUNT gives 0, the other aggregates NULL.
SELECT COUNT(*), COUNT(Ordem), SUM(Ordem), AVG(Ordem), MIN(Premiacao) FROM Premiacoes WHERE Ordem > 100;
-- COUNT(*) from the table's count, MIN and MAX from an index, also when no value is left.
SELECT COUNT(*) FROM Categorias WHERE CodCategoria LIKE 'DES%';
SELECT MAX(CodCategoria) FROM Categorias WHERE CodCategoria < 'D';
SELECT MIN(CodCategoria) FROM Categorias WHERE CodCategoria > 'Z';
-- Groups, HAVING, TOP after grouping, running sums in the result's order.
SELECT SUBSTRING(CodCategoria FROM 1 FOR 3) AS Area, COUNT(*) AS N, MIN(CodCategoria), MAX(CodCategoria)
 FROM Categorias GROUP BY Area;
SELECT SUBSTRING(CodCategoria FROM 1 FOR 3) AS Area, COUNT(*) AS N FROM Categorias
 GROUP BY Area HAVING COUNT(*) > 5 ORDER BY N DESC TOP 2;
SELECT SUBSTRING(CodCategoria FROM 1 FOR 3) AS Area, COUNT(*) FROM Categorias GROUP BY Area HAVING COUNT(*) > 100;
SELECT Ordem, RUNSUM(Ordem) FROM Premiacoes WHERE Ordem < 5 GROUP BY Ordem ORDER BY Ordem DESC;
SELECT NomeDeGrupo, COUNT(*), COUNT(*) * 10 + 1 FROM Categorias GROUP BY NomeDeGrupo;
SELECT DISTINCT NomeDeGrupo, COUNT(*) FROM Categorias GROUP BY NomeDeGrupo;
-- Types: SUM of a SMALLINT is an INTEGER; AVG of integers truncates, of a DECIMAL rounds.
SELECT SUM(CAST(Ordem AS SMALLINT)), AVG(CAST(Ordem AS SMALLINT)), AVG(CAST(Ordem AS FLOAT)), AVG(CAST(Ordem AS DECIMAL(10,2))) FROM Premiacoes;
-- AVG of dates and times over thousands of rows (the sums pass 2,147,483,647).
SELECT AVG(CAST('2020-01-01' AS DATE)), COUNT(*) FROM Categorias c1, Categorias c2;
SELECT AVG(CAST('23:59:59' AS TIME)) FROM Categorias;
-- STDDEV of equal values is 0, also where rounding leaves the radicand just below zero.
SELECT STDDEV(CAST(0.3 AS FLOAT)) FROM Categorias;
-- Errors.
SELECT Ordem, COUNT(*) FROM Premiacoes;
SELECT COUNT(*) FROM Premiacoes HAVING COUNT(*) > 1;
SELECT Ordem, SUM(Ordem) FROM Premiacoes GROUP BY Ordem HAVING COUNT(*) > 1;
-- More GROUP BY items than the grouping index holds (127 without ORDER BY, 128 with it).
SELECT CodCategoria, COUNT(*) FROM Categorias GROUP BY
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1;
SELECT CodCategoria, COUNT(*) FROM Categorias GROUP BY
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
 1 ORDER BY CodCategoria;
SELECT CodCategoria, COUNT(*) FROM Categorias WHERE CodCategoria LIKE 'INT%' GROUP BY
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 ORDER BY CodCategoria;
