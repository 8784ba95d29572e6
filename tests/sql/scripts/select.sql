-- Plain, ordered, distinct and TOP results over the shipped tables.
SELECT CodPremiacao, Premiacao FROM Premiacoes WHERE Ordem <= 3;
SELECT Premiacao, Ordem FROM Premiacoes ORDER BY Ordem DESC TOP 4;
SELECT DISTINCT Categoria FROM Categorias WHERE CodCategoria LIKE 'DES%' ORDER BY Categoria;
SELECT Codarea || '-' || Extenso AS Rotulo FROM Codareas ORDER BY Rotulo DESC;
SELECT RecordID, CodRegional FROM Regional WHERE CodRegional > 'RJ';
-- Joins: the awards of some categories, and the awards without one.
SELECT c.CodCategoria, p.Premiacao
 FROM Categorias c JOIN Premiacoes p ON p.CodPremiacao = SUBSTRING(c.CodCategoria FROM 1 FOR 3)
 WHERE p.Ordem = 3
 ORDER BY c.CodCategoria;
SELECT p.CodPremiacao FROM Premiacoes p
 LEFT JOIN Categorias c ON SUBSTRING(c.CodCategoria FROM 1 FOR 3) = p.CodPremiacao
 WHERE c.CodCategoria IS NULL;
-- Set operations and IN sub-queries.
SELECT CodRegional FROM Regional WHERE CodRegional < 'D' UNION SELECT CodPremiacao FROM Premiacoes WHERE Ordem < 3;
SELECT Premiacao FROM Premiacoes WHERE CodPremiacao IN (SELECT SUBSTRING(CodCategoria FROM 1 FOR 3) FROM Categorias WHERE CodCategoria LIKE '%5%');
SELECT @@IDENTITY;
-- Errors with their positions.
SELECT Nada FROM Premiacoes;
SELECT Premiacao FROM Premiacoes ORDER BY 3;
SELECT CodPremiacao FROM Premiacoes UNION SELECT CodRegional, Regional FROM Regional;
SELECT * FROM NaoExiste;
SELECT Premiacao FROM Premiacoes UNION SELECT Regional FROM Regional EXCEPT SELECT x FROM Sumida;
SELECT Premiacao FROM Premiacoes
 WHERE CodPremiacao IN (SELECT y FROM Sumida);
